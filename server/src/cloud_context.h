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

class RedisClient;

// Brute-force counters shared by the handlers that check or reset a password: in this
// process, or in Redis (`shared`) when every node must see the same counts.
struct AttemptLimits {
  AttemptLimits(const CloudConfig& config, Clock& clock, RedisClient* shared = nullptr);
  AttemptLimits(const AttemptLimits&) = delete;
  AttemptLimits& operator=(const AttemptLimits&) = delete;
  void prune();

 private:
  std::unique_ptr<AttemptCounter> _device;
  std::unique_ptr<AttemptCounter> _deviceAddress;
  std::unique_ptr<AttemptCounter> _login;
  std::unique_ptr<AttemptCounter> _loginAddress;

 public:
  AttemptCounter& device;
  AttemptCounter& deviceAddress;
  AttemptCounter& login;
  AttemptCounter& loginAddress;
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
