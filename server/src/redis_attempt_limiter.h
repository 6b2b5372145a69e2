#pragma once

#include "attempt_counter.h"
#include "attempt_limiter.h"
#include "redis_client.h"

namespace halvoren::cloud {

// The attempt counter every node shares: counts and lock-outs live in Redis, charged by one
// script so that attempts spread over several nodes at once still count one by one, and
// expire there on their own. Keys are stored as digests: no account name or address is kept
// in the clear.
class RedisAttemptLimiter final : public AttemptCounter {
 public:
  // `name` keeps the counters of different limits apart.
  RedisAttemptLimiter(RedisClient& redis, QString name, AttemptPolicy policy);

  qint64 lockedForMs(const QString& key) const override;
  bool tryBegin(const QStringList& keys) override;
  int note(const QString& key) override;
  void reset(const QString& key) override;
  void refund(const QString& key) override;
  // Redis lets quiet keys expire by itself.
  void prune() override {}

 private:
  QByteArray countKey(const QString& key) const;
  QByteArray lockKey(const QString& key) const;

  RedisClient& _redis;
  QByteArray _prefix;
  AttemptPolicy _policy;
};

}  // namespace halvoren::cloud
