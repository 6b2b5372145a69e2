/*
 * Builds the brute-force counters and answers the questions handlers share: how long to stall, who
 * is calling, which ICE servers to hand out. Each counter lives in Redis when a client is passed
 * in, otherwise in this process, and callers see the same interface either way. Sign-in checks go
 * through the backing, so a handler awaits them and never touches the database itself.
 */
#include "cloud_context.h"

#include "backing_calls.h"
#include "redis_attempt_limiter.h"
#include "turn_credentials.h"

#include <algorithm>

namespace halvoren::cloud {

namespace {

constexpr Ms kFirstDelay{250};

std::unique_ptr<AttemptCounter> counter(const char* name, int freeAttempts, const CloudConfig& config,
                                        Clock& clock, RedisClient* shared) {
  AttemptPolicy p;
  p.freeAttempts = freeAttempts;
  p.baseLockout = Ms(config.lockoutBaseMs);
  if (shared) return std::make_unique<RedisAttemptLimiter>(*shared, name, p);
  return std::make_unique<AttemptLimiter>(p, clock);
}

}  // namespace

// The public references bind to objects the private pointers already own, which relies on the
// pointers being declared first. A negative maximum delay becomes zero, so nothing is held.
AttemptLimits::AttemptLimits(const CloudConfig& config, Clock& clock, RedisClient* shared)
    : _maxDelay(std::max(0, config.passwordDelayMaxMs)),
      _device(counter("device", config.devicePasswordAttemptsBeforeDelay, config, clock, shared)),
      _deviceCaller(counter("device-caller", config.devicePasswordAttemptsPerCaller, config, clock, shared)),
      _deviceAddress(
          counter("device-address", config.devicePasswordAttemptsPerAddress, config, clock, shared)),
      _login(counter("login", config.loginAttemptsBeforeDelay, config, clock, shared)),
      _loginCaller(counter("login-caller", config.loginAttemptsPerCaller, config, clock, shared)),
      _loginAddress(counter("login-address", config.loginAttemptsPerAddress, config, clock, shared)),
      _registerAddress(counter("register-address", config.registrationsPerAddress, config, clock, shared)),
      device(*_device),
      deviceCaller(*_deviceCaller),
      deviceAddress(*_deviceAddress),
      login(*_login),
      loginCaller(*_loginCaller),
      loginAddress(*_loginAddress),
      registerAddress(*_registerAddress) {}

void AttemptLimits::prune() {
  for (AttemptCounter* c :
       {&device, &deviceCaller, &deviceAddress, &login, &loginCaller, &loginAddress, &registerAddress}) {
    c->prune();
  }
}

Ms AttemptLimits::slowdown(int count, int before) const {
  if (count <= before) return Ms(0);
  // With 10 free attempts, the 11th waits 250 ms, the 12th 500 ms and the 15th 4000 ms, cut to the
  // default maximum of 3000. Stopping at 20 doublings keeps the shift from overflowing on huge
  // counts.
  const int doublings = std::min(count - before - 1, 20);
  return std::min(Ms(kFirstDelay.count() << doublings), _maxDelay);
}

Task<TokenAuthority::Caller> CloudContext::caller(ApiRequest request) {
  // The closure carries its own copy of the request because it may run on another thread, after
  // this coroutine's frame is gone.
  auto authenticate = [request](Backing& b) { return b.tokens.authenticate(request); };
  co_return co_await backing.run(std::move(authenticate));
}

QJsonArray CloudContext::iceServersFor(const QString& accountId) const {
  return buildIceServers(config.stunUrls, config.turnUrls, config.turnSecret, accountId,
                         clock.epochMs() / 1000, config.turnTtlSeconds);
}

}  // namespace halvoren::cloud
