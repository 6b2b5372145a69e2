#include "redis_attempt_limiter.h"

#include <QCryptographicHash>

namespace halvoren::cloud {

namespace {

// KEYS: count and lock key of each key in turn. ARGV: free attempts, base lock-out, longest
// lock-out, forget-after (milliseconds). Refuses if any key is locked, else charges all.
const QByteArray kBegin = R"(
for i = 2, #KEYS, 2 do
  if redis.call('PTTL', KEYS[i]) > 0 then return 0 end
end
local free, base, longest, forget = tonumber(ARGV[1]), tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[4])
for i = 1, #KEYS, 2 do
  local n = redis.call('INCR', KEYS[i])
  redis.call('PEXPIRE', KEYS[i], forget)
  if n >= free then
    local lock = math.min(base * (2 ^ math.min(n - free, 30)), longest)
    redis.call('SET', KEYS[i + 1], '1', 'PX', math.floor(lock))
  end
end
return 1
)";

// KEYS: count key. ARGV: forget-after (milliseconds).
const QByteArray kNote = R"(
local n = redis.call('INCR', KEYS[1])
redis.call('PEXPIRE', KEYS[1], tonumber(ARGV[1]))
return n
)";

// KEYS: count key, lock key. ARGV: free attempts.
const QByteArray kRefund = R"(
local n = tonumber(redis.call('GET', KEYS[1]) or '0')
if n > 0 then n = redis.call('DECR', KEYS[1]) end
if n < tonumber(ARGV[1]) then redis.call('DEL', KEYS[2]) end
return n
)";

}  // namespace

RedisAttemptLimiter::RedisAttemptLimiter(RedisClient& redis, QString name, AttemptPolicy policy)
    : _redis(redis), _prefix("halvoren:attempts:" + name.toUtf8() + ":"), _policy(policy) {}

QByteArray RedisAttemptLimiter::countKey(const QString& key) const {
  return _prefix + QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex() + ":n";
}

QByteArray RedisAttemptLimiter::lockKey(const QString& key) const {
  return _prefix + QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex() + ":l";
}

qint64 RedisAttemptLimiter::lockedForMs(const QString& key) const {
  const RedisValue v = _redis.command({"PTTL", lockKey(key)});
  return std::max<qint64>(0, v.integer);
}

bool RedisAttemptLimiter::tryBegin(const QStringList& keys) {
  QList<QByteArray> args{"EVAL", kBegin, QByteArray::number(keys.size() * 2)};
  for (const QString& k : keys) args << countKey(k) << lockKey(k);
  args << QByteArray::number(_policy.freeAttempts) << QByteArray::number(_policy.baseLockout.count())
       << QByteArray::number(_policy.maxLockout.count()) << QByteArray::number(_policy.forgetAfter.count());
  return _redis.command(args).integer == 1;
}

int RedisAttemptLimiter::note(const QString& key) {
  const RedisValue v =
      _redis.command({"EVAL", kNote, "1", countKey(key), QByteArray::number(_policy.forgetAfter.count())});
  return static_cast<int>(v.integer);
}

void RedisAttemptLimiter::reset(const QString& key) {
  _redis.command({"DEL", countKey(key), lockKey(key)});
}

void RedisAttemptLimiter::refund(const QString& key) {
  _redis.command(
      {"EVAL", kRefund, "2", countKey(key), lockKey(key), QByteArray::number(_policy.freeAttempts)});
}

}  // namespace halvoren::cloud
