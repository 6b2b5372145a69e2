#pragma once

#include "attempt_limiter.h"
#include "cloud_config.h"
#include "cloud_store.h"
#include "hash_jobs.h"
#include "signal_hub.h"
#include "token_authority.h"

#include "core/async/clock.h"

#include <QJsonArray>

#include <memory>

namespace halvoren::cloud {

class BackingCalls;
class RedisClient;

// Brute-force counters shared by the handlers that check or reset a password: in this
// process, or in Redis (`shared`) when every node must see the same counts. The per-caller
// and per-address counters lock; the per-device and per-account ones only slow answers down.
struct AttemptLimits {
  AttemptLimits(const CloudConfig& config, Clock& clock, RedisClient* shared = nullptr);
  AttemptLimits(const AttemptLimits&) = delete;
  AttemptLimits& operator=(const AttemptLimits&) = delete;
  void prune();
  // How long to hold an answer when a key has had `count` attempts and `before` of them are
  // free: doubling from a quarter second, never past the configured maximum.
  Ms slowdown(int count, int before) const;

 private:
  Ms _maxDelay;
  std::unique_ptr<AttemptCounter> _device;
  std::unique_ptr<AttemptCounter> _deviceCaller;
  std::unique_ptr<AttemptCounter> _deviceAddress;
  std::unique_ptr<AttemptCounter> _login;
  std::unique_ptr<AttemptCounter> _loginCaller;
  std::unique_ptr<AttemptCounter> _loginAddress;
  std::unique_ptr<AttemptCounter> _registerAddress;

 public:
  // Every caller's attempts on one device (slows down).
  AttemptCounter& device;
  // One device for one address, and for one account (locks).
  AttemptCounter& deviceCaller;
  // One address across every device and code it tries (locks).
  AttemptCounter& deviceAddress;
  // Every caller's sign-ins to one account (slows down).
  AttemptCounter& login;
  // One account from one address (locks).
  AttemptCounter& loginCaller;
  // One address across every account it tries (locks).
  AttemptCounter& loginAddress;
  // Registrations from one address (locks).
  AttemptCounter& registerAddress;
};

// What every resource handler works with. The service owns all of it; handlers hold only
// this view, so none of them depends on how a request arrived.
struct CloudContext {
  const CloudConfig& config;
  Clock& clock;
  HashWorkers& hashing;
  // The database, sign-ins and attempt counts, reached only through here.
  BackingCalls& backing;
  SignalHub& hub;

  // The ICE servers handed to one account, TURN credentials fresh each time.
  QJsonArray iceServersFor(const QString& accountId) const;
  // The signed-in, enabled account behind a request's Authorization header.
  Task<TokenAuthority::Caller> caller(ApiRequest request);
};

}  // namespace halvoren::cloud
