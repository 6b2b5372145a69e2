#pragma once

#include "backing.h"
#include "cloud_config.h"
#include "redis_client.h"

#include <memory>

namespace halvoren::cloud {

// One connection thread's own connections to the database and to Redis, with the sign-ins and
// attempt counts on top of them. Made, used and destroyed on that thread.
class ThreadBacking {
 public:
  // With `redis`, the counts are kept there; without, `shared` holds them (in this process,
  // shared by every thread).
  ThreadBacking(std::unique_ptr<CloudStore> store, std::unique_ptr<RedisClient> redis, AttemptLimits& shared,
                const CloudConfig& config, Clock& clock);
  ThreadBacking(const ThreadBacking&) = delete;
  ThreadBacking& operator=(const ThreadBacking&) = delete;

  Backing view() { return Backing{*_store, _tokens, _ownLimits ? *_ownLimits : _sharedLimits}; }

 private:
  std::unique_ptr<CloudStore> _store;
  std::unique_ptr<RedisClient> _redis;
  TokenAuthority _tokens;
  std::unique_ptr<AttemptLimits> _ownLimits;
  AttemptLimits& _sharedLimits;
};

}  // namespace halvoren::cloud
