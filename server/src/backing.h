#pragma once

#include "cloud_context.h"
#include "cloud_store.h"
#include "token_authority.h"

namespace halvoren::cloud {

// What a request reads from and charges to the services on the network: the database, the
// sign-ins kept in it, and the attempt counts. Used on one thread at a time: the service's
// own on a single node, a connection thread of its own when they are on the network.
struct Backing {
  CloudStore& store;
  TokenAuthority& tokens;
  AttemptLimits& limits;
};

}  // namespace halvoren::cloud
