#pragma once

#include "core/async/clock.h"

#include <map>
#include <memory>

namespace halvoren {

// Time that moves only when a test says so. advance() fires every due callback in time
// order and runs the loop's posted events after each one, so coroutines resumed by a timer
// can start new timers that fall inside the same advance.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(qint64 startEpochMs = 1'700'000'000'000);
  ~ManualClock() override;

  qint64 monotonicMs() const override { return _now; }
  qint64 epochMs() const override { return _epochBase + _now; }
  Timer start(Ms delay, std::function<void()> fn, bool repeat) override;

  void advance(Ms by);
  // Fires whatever is due now without moving time, then drains posted events.
  void settle();
  size_t pendingTimers() const;

 private:
  struct Entry;
  class ManualTimer;
  void fireDueUpTo(qint64 until);

  qint64 _now = 0;
  qint64 _epochBase;
  quint64 _seq = 0;
  std::multimap<std::pair<qint64, quint64>, std::shared_ptr<Entry>> _queue;
};

}  // namespace halvoren
