#pragma once

#include "attempt_counter.h"

#include "core/async/clock.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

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

// The attempt counter of a single node, in this process's memory. Safe to use from several
// threads (the connection threads of a database on the network).
class AttemptLimiter final : public AttemptCounter {
 public:
  AttemptLimiter(AttemptPolicy policy, Clock& clock);

  qint64 lockedForMs(const QString& key) const override;
  bool tryBegin(const QStringList& keys) override;
  int note(const QString& key) override;
  void reset(const QString& key) override;
  void refund(const QString& key) override;
  void prune() override;
  int size() const {
    std::lock_guard lock(_mutex);
    return static_cast<int>(_entries.size());
  }

 private:
  struct Entry {
    int count = 0;
    qint64 lastMs = 0;
    qint64 lockedUntilMs = 0;
  };
  int charge(const QString& key);
  qint64 lockedForMsLocked(const QString& key) const;

  AttemptPolicy _policy;
  Clock& _clock;
  mutable std::mutex _mutex;
  QHash<QString, Entry> _entries;
};

}  // namespace halvoren::cloud
