#pragma once

#include "core/async/clock.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace halvoren::cloud {

struct AttemptPolicy {
  // Attempts allowed before the first lock-out.
  int freeAttempts = 5;
  // Lock-out after the first attempt over the limit; doubles with every further one.
  Ms baseLockout{1000};
  Ms maxLockout{15 * 60 * 1000};
  // A key with no attempt for this long starts again from zero.
  Ms forgetAfter{10 * 60 * 1000};
};

// Counts password attempts per key (a device, an account, a source address) with
// exponential back-off. An attempt is charged when it starts, before its result is known, so
// attempts that run side by side cannot slip past the count.
class AttemptLimiter {
 public:
  AttemptLimiter(AttemptPolicy policy, Clock& clock);

  // Milliseconds until `key` may try again; 0 when it may try now.
  qint64 lockedForMs(const QString& key) const;
  // When none of `keys` is locked: charges one attempt to each and returns true. Otherwise
  // charges nothing and returns false.
  bool tryBegin(const QStringList& keys);
  // A successful attempt clears the key's count (used for the device/account, never for
  // the address: a success elsewhere must not buy an address more guesses).
  void reset(const QString& key);
  // Gives back the attempt a success was charged, so only failures add up (the address
  // keys: a success on one device must not wipe the failures counted against others).
  void refund(const QString& key);
  // Drops keys that have been quiet for `forgetAfter`; bounded memory under spraying.
  void prune();
  int size() const { return static_cast<int>(_entries.size()); }

 private:
  struct Entry {
    int count = 0;
    qint64 lastMs = 0;
    qint64 lockedUntilMs = 0;
  };
  void charge(const QString& key);

  AttemptPolicy _policy;
  Clock& _clock;
  QHash<QString, Entry> _entries;
};

}  // namespace halvoren::cloud
