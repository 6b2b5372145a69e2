#pragma once

#include "core/async/clock.h"

#include <QHash>
#include <QString>

namespace halvoren {

struct LanGuessPolicy {
  // Wrong passwords a source address may give before the first lock-out.
  int freeGuesses = 5;
  // Lock-out after the last free guess; doubles with every further wrong one.
  Ms baseLockout{1000};
  Ms maxLockout{15 * 60 * 1000};
  // An address quiet for this long starts again from zero.
  Ms forgetAfter{10 * 60 * 1000};
};

// Wrong LAN passwords per source address with exponential back-off. Anyone on the same
// network can reach the LAN server, and an eight-character device password does not survive
// unlimited guessing.
class LanGuessLimiter {
 public:
  LanGuessLimiter(LanGuessPolicy policy, Clock& clock);

  // Milliseconds until `address` may guess again; 0 when it may guess now.
  qint64 lockedForMs(const QString& address) const;
  void recordFailure(const QString& address);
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
};

}  // namespace halvoren
