/*
 * Builds the four attempt counters, all in this process or all on Redis, and makes the ICE server
 * list for an account.
 */
#include "cloud_context.h"

#include "redis_attempt_limiter.h"
#include "turn_credentials.h"

namespace halvoren::cloud {

namespace {

AttemptPolicy policy(int freeAttempts) {
  AttemptPolicy p;
  p.freeAttempts = freeAttempts;
  return p;
}

// A null `shared` selects the in-process counter, which needs no name because each one has a map
// of its own.
std::unique_ptr<AttemptCounter> counter(const char* name, int freeAttempts, Clock& clock,
                                        RedisClient* shared) {
  if (shared) return std::make_unique<RedisAttemptLimiter>(*shared, name, policy(freeAttempts));
  return std::make_unique<AttemptLimiter>(policy(freeAttempts), clock);
}

}  // namespace

// Members are built in the order of their declaration, so the owning pointers must stay declared
// before the references bound to them here.
AttemptLimits::AttemptLimits(const CloudConfig& config, Clock& clock, RedisClient* shared)
    : _device(counter("device", config.devicePasswordAttemptsPerDevice, clock, shared)),
      _deviceAddress(counter("device-address", config.devicePasswordAttemptsPerAddress, clock, shared)),
      _login(counter("login", config.loginAttemptsPerAccount, clock, shared)),
      _loginAddress(counter("login-address", config.loginAttemptsPerAddress, clock, shared)),
      device(*_device),
      deviceAddress(*_deviceAddress),
      login(*_login),
      loginAddress(*_loginAddress) {}

void AttemptLimits::prune() {
  device.prune();
  deviceAddress.prune();
  login.prune();
  loginAddress.prune();
}

QJsonArray CloudContext::iceServersFor(const QString& accountId) const {
  // The clock gives milliseconds and the division drops the fraction: 5999 ms becomes 5 s.
  return buildIceServers(config.stunUrls, config.turnUrls, config.turnSecret, accountId,
                         clock.epochMs() / 1000, config.turnTtlSeconds);
}

}  // namespace halvoren::cloud
