/*
 * Counts wrong passwords per address and turns the count into a lock-out end on the monotonic
 * clock. A lock-out running out does not reset the count; only a success or pruning does, and
 * pruning happens on the next recorded failure.
 */
#include "services/lan/lan_guess_limiter.h"

#include <algorithm>

namespace halvoren {

LanGuessLimiter::LanGuessLimiter(LanGuessPolicy policy, Clock& clock) : _policy(policy), _clock(clock) {}

qint64 LanGuessLimiter::lockedForMs(const QString& address) const {
  auto it = _entries.constFind(address);
  if (it == _entries.constEnd()) return 0;
  return std::max<qint64>(0, it->lockedUntilMs - _clock.monotonicMs());
}

void LanGuessLimiter::recordFailure(const QString& address) {
  prune();
  const qint64 now = _clock.monotonicMs();
  Entry& e = _entries[address];
  e.failures += 1;
  e.lastMs = now;
  if (e.failures >= _policy.freeGuesses) {
    // With the defaults the 5th failure locks for 1000 ms, the 6th for 2000 and the 15th for
    // 900000, since 1000 << 10 exceeds the cap.
    const int doublings = std::min(e.failures - _policy.freeGuesses, 30);
    e.lockedUntilMs =
        now + std::min<qint64>(_policy.baseLockout.count() << doublings, _policy.maxLockout.count());
  }
}

void LanGuessLimiter::recordSuccess(const QString& address) {
  _entries.remove(address);
}

// Keeps memory bounded when a neighbour sprays guesses from many addresses.
void LanGuessLimiter::prune() {
  const qint64 now = _clock.monotonicMs();
  for (auto it = _entries.begin(); it != _entries.end();) {
    // Both tests are needed: a 15-minute lock-out outlasts the 10 quiet minutes and must not be
    // forgotten early.
    if (now - it->lastMs >= _policy.forgetAfter.count() && now >= it->lockedUntilMs) {
      it = _entries.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace halvoren
