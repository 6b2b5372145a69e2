#pragma once

#include "core/async/clock.h"

#include <QHash>
#include <QString>

#include <deque>

namespace halvoren {

struct LanGuessPolicy {
  // Wrong passwords a source address may give before the first lock-out.
  int freeGuesses = 5;
  // Lock-out after the last free guess; doubles with every further wrong one.
  Ms baseLockout{1000};
  Ms maxLockout{15 * 60 * 1000};
  // An address quiet for this long starts again from zero.
  Ms forgetAfter{10 * 60 * 1000};
  // Wrong passwords from all addresses together before every check waits; the wait doubles
  // with each further one up to the cap, and wrong passwords stop counting after forgetAfter.
  // A wait and never a refusal, so strangers can slow the owner down but not lock them out.
  int freeDeviceGuesses = 10;
  Ms baseDeviceDelay{250};
  Ms maxDeviceDelay{3000};
};

// Wrong LAN passwords per source address with exponential back-off, and across all addresses a
// growing wait before each check. Anyone on the same network can reach the LAN server, and an
// eight-character device password does not survive unlimited guessing, from one address or
// from many.
class LanGuessLimiter {
 public:
  LanGuessLimiter(LanGuessPolicy policy, Clock& clock);

  // Milliseconds until `address` may guess again; 0 when it may guess now.
  qint64 lockedForMs(const QString& address) const;
  // Milliseconds every password check waits now, whoever asks.
  qint64 deviceDelayMs() const;
  void recordFailure(const QString& address);
  // Forgets the address's count; the device-wide one stays, so a stranger's guesses are not
  // forgiven by the owner's success.
  void recordSuccess(const QString& address);

 private:
  struct Entry {
    int failures = 0;
    qint64 lastMs = 0;
    qint64 lockedUntilMs = 0;
  };
  void prune();

  LanGuessPolicy _policy;
  Clock& _clock;
  QHash<QString, Entry> _entries;
  // Wrong passwords from anywhere, in order, within forgetAfter.
  std::deque<qint64> _deviceFailuresMs;
};

}  // namespace halvoren
