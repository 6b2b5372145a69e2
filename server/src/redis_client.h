#pragma once

#include "redis_target.h"
#include "redis_value.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>

#include <memory>

struct redisContext;

namespace halvoren::cloud {

// A blocking Redis connection for the service's own thread: the short, atomic commands whose
// answer a request needs before it can go on (lockout counters, presence, session records).
// A lost connection is opened again once per command before the command fails.
class RedisClient {
 public:
  // Throws StoreError when the server cannot be reached or refuses the credentials; with
  // `connectNow` unset it connects at the first command instead.
  explicit RedisClient(RedisTarget target, bool connectNow = true);
  ~RedisClient();
  RedisClient(const RedisClient&) = delete;
  RedisClient& operator=(const RedisClient&) = delete;

  // Throws StoreUnavailable when the server cannot be reached (at once, for a moment after a
  // failed attempt), StoreError when it answers with an error.
  RedisValue command(const QList<QByteArray>& args);

 private:
  struct Free {
    void operator()(redisContext* c) const;
  };
  void connect();
  RedisValue send(const QList<QByteArray>& args);

  RedisTarget _target;
  std::unique_ptr<redisContext, Free> _ctx;
  QElapsedTimer _uptime;
  qint64 _nextConnectAtMs = 0;
};

// The AUTH and SELECT a fresh connection needs first, as argument lists (empty when none).
QList<QList<QByteArray>> redisHandshake(const RedisTarget& target);

}  // namespace halvoren::cloud
