#include "cloud_context.h"

#include "turn_credentials.h"

namespace halvoren::cloud {

namespace {

AttemptPolicy policy(int freeAttempts) {
  AttemptPolicy p;
  p.freeAttempts = freeAttempts;
  return p;
}

}  // namespace

AttemptLimits::AttemptLimits(const CloudConfig& config, Clock& clock)
    : device(policy(config.devicePasswordAttemptsPerDevice), clock),
      deviceAddress(policy(config.devicePasswordAttemptsPerAddress), clock),
      login(policy(config.loginAttemptsPerAccount), clock),
      loginAddress(policy(config.loginAttemptsPerAddress), clock) {}

void AttemptLimits::prune() {
  device.prune();
  deviceAddress.prune();
  login.prune();
  loginAddress.prune();
}

QJsonArray CloudContext::iceServersFor(const QString& accountId) const {
  return buildIceServers(config.stunUrls, config.turnUrls, config.turnSecret, accountId,
                         clock.epochMs() / 1000, config.turnTtlSeconds);
}

}  // namespace halvoren::cloud
