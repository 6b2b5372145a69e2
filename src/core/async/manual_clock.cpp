/*
 * Keeps timers in a map ordered by due time and fires them when advance() or settle() calls
 * fireDueUpTo(). The queue owns the entries, while Timer handles hold weak references and cancel
 * by setting a flag; flagged entries are dropped once they reach the front.
 */
#include "core/async/manual_clock.h"

#include <QCoreApplication>

namespace halvoren {

struct ManualClock::Entry {
  std::function<void()> fn;
  qint64 interval = 0;
  bool repeat = false;
  bool cancelled = false;
};

class ManualClock::ManualTimer final : public Timer::Impl {
 public:
  explicit ManualTimer(std::weak_ptr<Entry> entry) : _entry(std::move(entry)) {}
  ~ManualTimer() override { cancel(); }
  void cancel() override {
    if (auto e = _entry.lock()) e->cancelled = true;
    _entry.reset();
  }
  bool active() const override {
    auto e = _entry.lock();
    return e && !e->cancelled;
  }

 private:
  std::weak_ptr<Entry> _entry;
};

ManualClock::ManualClock(qint64 startEpochMs) : _epochBase(startEpochMs) {}
ManualClock::~ManualClock() = default;

Timer ManualClock::start(Ms delay, std::function<void()> fn, bool repeat) {
  auto entry = std::make_shared<Entry>();
  entry->fn = std::move(fn);
  entry->interval = std::max<qint64>(0, delay.count());
  entry->repeat = repeat;
  // The sequence number breaks ties, so two timers due at 100 fire in the order they were started.
  _queue.emplace(std::make_pair(_now + entry->interval, ++_seq), entry);
  return Timer(std::make_unique<ManualTimer>(entry));
}

void ManualClock::fireDueUpTo(qint64 until) {
  for (;;) {
    // Runs before each pick, so a coroutine resumed by the last callback can still add or cancel
    // timers that are due.
    QCoreApplication::sendPostedEvents();
    auto it = _queue.begin();
    while (it != _queue.end() && it->second->cancelled) it = _queue.erase(it);
    if (it == _queue.end() || it->first.first > until) break;
    auto entry = it->second;
    _now = std::max(_now, it->first.first);
    _queue.erase(it);
    // Requeued before fn runs, so the callback can cancel its own repetition. An interval of 100
    // advanced by 250 fires at 100 and 200 and stays queued for 300.
    if (entry->repeat) {
      // A zero interval would spin forever inside one advance.
      _queue.emplace(std::make_pair(_now + std::max<qint64>(1, entry->interval), ++_seq), entry);
    } else {
      // Makes active() false for a one-shot timer from inside its own callback onwards.
      entry->cancelled = true;
    }
    entry->fn();
  }
  _now = std::max(_now, until);
  QCoreApplication::sendPostedEvents();
}

void ManualClock::advance(Ms by) {
  fireDueUpTo(_now + std::max<qint64>(0, by.count()));
}

void ManualClock::settle() {
  fireDueUpTo(_now);
}

size_t ManualClock::pendingTimers() const {
  size_t n = 0;
  for (const auto& [key, entry] : _queue)
    if (!entry->cancelled) ++n;
  return n;
}

}  // namespace halvoren
