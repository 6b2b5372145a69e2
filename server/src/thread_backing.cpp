/*
 * Assembles one thread's connections and the token and attempt-limit objects built on them.
 */
#include "thread_backing.h"

namespace halvoren::cloud {

// Later initialisers use _store and _redis, because the moved-from parameters are null by then.
ThreadBacking::ThreadBacking(std::unique_ptr<CloudStore> store, std::unique_ptr<RedisClient> redis,
                             AttemptLimits& shared, const CloudConfig& config, Clock& clock)
    : _store(std::move(store)),
      _redis(std::move(redis)),
      _tokens(*_store, clock, config.tokenTtlDays),
      _ownLimits(_redis ? std::make_unique<AttemptLimits>(config, clock, _redis.get()) : nullptr),
      _sharedLimits(shared) {}

}  // namespace halvoren::cloud
