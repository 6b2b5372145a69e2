#pragma once

#include "attempt_limiter.h"
#include "cloud_config.h"
#include "cloud_store.h"
#include "hash_jobs.h"
#include "signal_hub.h"
#include "token_authority.h"

#include "core/async/clock.h"

#include <QJsonArray>

namespace halvoren::cloud {

// Brute-force counters shared by the handlers that check or reset a password.
struct AttemptLimits {
  AttemptLimits(const CloudConfig& config, Clock& clock);
  void prune();

  AttemptLimiter device;
  AttemptLimiter deviceAddress;
  AttemptLimiter login;
  AttemptLimiter loginAddress;
};

// What every resource handler works with. The service owns all of it; handlers hold only
// this view, so none of them depends on how a request arrived.
struct CloudContext {
  const CloudConfig& config;
  CloudStore& store;
  Clock& clock;
  HashWorkers& hashing;
  TokenAuthority& tokens;
  AttemptLimits& limits;
  SignalHub& hub;

  // The ICE servers handed to one account, TURN credentials fresh each time.
  QJsonArray iceServersFor(const QString& accountId) const;
};

}  // namespace halvoren::cloud
