#include "services/lan/lan_guess_limiter.h"

#include <algorithm>

namespace halvoren {

LanGuessLimiter::LanGuessLimiter(LanGuessPolicy policy, Clock& clock) : _policy(policy), _clock(clock) {}

qint64 LanGuessLimiter::lockedForMs(const QString& address) const {
  auto it = _entries.constFind(address);
  if (it == _entries.constEnd()) return 0;
  return std::max<qint64>(0, it->lockedUntilMs - _clock.monotonicMs());
}

qint64 LanGuessLimiter::deviceDelayMs() const {
  const qint64 now = _clock.monotonicMs();
  const auto recent = std::count_if(_deviceFailuresMs.begin(), _deviceFailuresMs.end(),
                                    [&](qint64 at) { return now - at < _policy.forgetAfter.count(); });
  if (recent <= _policy.freeDeviceGuesses) return 0;
  const int doublings = int(std::min<qint64>(recent - _policy.freeDeviceGuesses - 1, 30));
  return std::min<qint64>(_policy.baseDeviceDelay.count() << doublings, _policy.maxDeviceDelay.count());
}

void LanGuessLimiter::recordFailure(const QString& address) {
  prune();
  const qint64 now = _clock.monotonicMs();
  _deviceFailuresMs.push_back(now);
  Entry& e = _entries[address];
  e.failures += 1;
  e.lastMs = now;
  if (e.failures >= _policy.freeGuesses) {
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
  while (!_deviceFailuresMs.empty() && now - _deviceFailuresMs.front() >= _policy.forgetAfter.count())
    _deviceFailuresMs.pop_front();
  // Past the point where the wait is at its cap, older failures change nothing.
  const size_t enough = size_t(_policy.freeDeviceGuesses) + 64;
  while (_deviceFailuresMs.size() > enough) _deviceFailuresMs.pop_front();
  for (auto it = _entries.begin(); it != _entries.end();) {
    if (now - it->lastMs >= _policy.forgetAfter.count() && now >= it->lockedUntilMs) {
      it = _entries.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace halvoren
