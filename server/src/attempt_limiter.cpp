/*
 * Keeps an entry per key with its attempt count, last attempt time and lock end, and turns
 * repeated attempts into lock-outs that double up to a ceiling. Public methods take the mutex; the
 * private helpers expect it held, since a std::mutex must not be locked twice by one thread.
 */
#include "attempt_limiter.h"

#include <algorithm>

namespace halvoren::cloud {

AttemptLimiter::AttemptLimiter(AttemptPolicy policy, Clock& clock) : _policy(policy), _clock(clock) {}

qint64 AttemptLimiter::lockedForMs(const QString& key) const {
  std::lock_guard lock(_mutex);
  return lockedForMsLocked(key);
}

qint64 AttemptLimiter::lockedForMsLocked(const QString& key) const {
  auto it = _entries.constFind(key);
  if (it == _entries.constEnd()) return 0;
  const qint64 now = _clock.monotonicMs();
  // An entry quiet for forgetAfter counts as gone, but not while its lock still runs: maxLockout
  // may be the longer of the two.
  if (now - it->lastMs >= _policy.forgetAfter.count() && now >= it->lockedUntilMs) return 0;
  return std::max<qint64>(0, it->lockedUntilMs - now);
}

bool AttemptLimiter::tryBegin(const QStringList& keys) {
  std::lock_guard lock(_mutex);
  for (const QString& key : keys) {
    if (lockedForMsLocked(key) > 0) return false;
  }
  // Charged only once the whole list has passed, under the same lock, so a refusal leaves no count
  // behind.
  for (const QString& key : keys) charge(key);
  return true;
}

int AttemptLimiter::note(const QString& key) {
  std::lock_guard lock(_mutex);
  return charge(key);
}

int AttemptLimiter::charge(const QString& key) {
  const qint64 now = _clock.monotonicMs();
  Entry& e = _entries[key];
  if (e.count > 0 && now - e.lastMs >= _policy.forgetAfter.count()) e = Entry{};
  e.count += 1;
  e.lastMs = now;
  if (e.count >= _policy.freeAttempts) {
    // With the defaults, attempt 5 locks for 1 s, attempt 6 for 2 s, and attempt 15 would reach
    // 1024 s but stops at 900 s.
    const int doublings = std::min(e.count - _policy.freeAttempts, 30);
    const qint64 lock =
        std::min<qint64>(_policy.baseLockout.count() << doublings, _policy.maxLockout.count());
    e.lockedUntilMs = now + lock;
  }
  return e.count;
}

void AttemptLimiter::reset(const QString& key) {
  std::lock_guard lock(_mutex);
  _entries.remove(key);
}

void AttemptLimiter::refund(const QString& key) {
  std::lock_guard lock(_mutex);
  auto it = _entries.find(key);
  if (it == _entries.end()) return;
  it->count = std::max(0, it->count - 1);
  // A refund from 5 to 4 lifts the lock the fifth attempt set.
  if (it->count < _policy.freeAttempts) it->lockedUntilMs = 0;
}

void AttemptLimiter::prune() {
  std::lock_guard lock(_mutex);
  const qint64 now = _clock.monotonicMs();
  for (auto it = _entries.begin(); it != _entries.end();) {
    if (now - it->lastMs >= _policy.forgetAfter.count() && now >= it->lockedUntilMs) {
      it = _entries.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace halvoren::cloud
