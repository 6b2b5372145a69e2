#include "redis_client.h"

#include "cloud_store.h"

#include <hiredis/hiredis.h>

#include <QDebug>

#include <optional>
#include <vector>

namespace halvoren::cloud {

namespace {

// A request waits this long at most for Redis; past it the request fails instead of hanging.
constexpr timeval kCommandTimeout{2, 0};
// How long commands fail at once after Redis could not be reached.
constexpr qint64 kReconnectPauseMs = 250;

}  // namespace

QList<QList<QByteArray>> redisHandshake(const RedisTarget& t) {
  QList<QList<QByteArray>> steps;
  if (!t.password.isEmpty()) {
    if (t.user.isEmpty()) {
      steps << QList<QByteArray>{"AUTH", t.password.toUtf8()};
    } else {
      steps << QList<QByteArray>{"AUTH", t.user.toUtf8(), t.password.toUtf8()};
    }
  }
  // AUTH comes before SELECT, because a server that wants a password refuses other commands until
  // then. Database 0 is where a new connection starts, so it needs no step.
  if (t.database != 0) steps << QList<QByteArray>{"SELECT", QByteArray::number(t.database)};
  return steps;
}

void RedisClient::Free::operator()(redisContext* c) const {
  redisFree(c);
}

RedisClient::RedisClient(RedisTarget target, bool connectNow) : _target(std::move(target)) {
  _uptime.start();
  if (connectNow) connect();
}

RedisClient::~RedisClient() = default;

void RedisClient::connect() {
  // Every request of an outage would otherwise wait on its own connection attempt.
  if (_uptime.elapsed() < _nextConnectAtMs) {
    throw StoreUnavailable(
        QStringLiteral("redis %1:%2 unavailable").arg(_target.host).arg(_target.port).toStdString());
  }
  _ctx.reset(redisConnectWithTimeout(_target.host.toUtf8().constData(), _target.port, kCommandTimeout));
  if (!_ctx || _ctx->err) {
    const QString why = _ctx ? QString::fromUtf8(_ctx->errstr) : QStringLiteral("out of memory");
    _ctx.reset();
    _nextConnectAtMs = _uptime.elapsed() + kReconnectPauseMs;
    throw StoreUnavailable(
        QStringLiteral("redis %1:%2: %3").arg(_target.host).arg(_target.port).arg(why).toStdString());
  }
  redisSetTimeout(_ctx.get(), kCommandTimeout);
  redisEnableKeepAlive(_ctx.get());
  for (const QList<QByteArray>& step : redisHandshake(_target)) {
    const RedisValue v = send(step);
    // The reply text may echo what was sent; only the command's name goes into the error.
    if (v.isError()) {
      _ctx.reset();
      throw StoreError(
          QStringLiteral("redis refused %1").arg(QString::fromLatin1(step.first())).toStdString());
    }
  }
}

RedisValue RedisClient::send(const QList<QByteArray>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const QByteArray& a : args) {
    argv.push_back(a.constData());
    lengths.push_back(static_cast<size_t>(a.size()));
  }
  auto* reply = static_cast<redisReply*>(
      redisCommandArgv(_ctx.get(), static_cast<int>(argv.size()), argv.data(), lengths.data()));
  if (!reply) {
    const QString why = QString::fromUtf8(_ctx->errstr);
    _ctx.reset();
    throw StoreUnavailable(QStringLiteral("redis: %1").arg(why).toStdString());
  }
  RedisValue v = RedisValue::from(reply);
  freeReplyObject(reply);
  return v;
}

RedisValue RedisClient::command(const QList<QByteArray>& args) {
  const bool fresh = !_ctx;
  if (fresh) connect();
  std::optional<RedisValue> v;
  try {
    v = send(args);
  } catch (const StoreUnavailable&) {
    // A connection that served before and fails now was most likely dropped (a restart, an
    // idle cut): one fresh connection gets a second try.
    if (fresh) throw;
    qDebug().noquote() << "[redis] connection lost, opening it again";
    connect();
    v = send(args);
  }
  if (v->isError()) {
    const std::string what = ("redis " + args.first() + ": " + v->text).toStdString();
    // A server still loading its data after a restart is away, not at fault.
    if (v->text.startsWith("LOADING")) throw StoreUnavailable(what);
    throw StoreError(what);
  }
  return std::move(*v);
}

}  // namespace halvoren::cloud
