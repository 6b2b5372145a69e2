#pragma once

#include "core/async/clock.h"

#include <functional>

namespace halvoren {

// When the host tries to go online again after its signalling dropped: 1, 2, 4, 8, 16 s, then
// 16 s on, until an attempt succeeds (reset). One attempt runs at a time; the attempt marks
// itself with Attempt so that a timer firing meanwhile starts no second one.
class HostReconnectBackoff {
 public:
  static constexpr int kMaxExponent = 4;

  explicit HostReconnectBackoff(Clock& clock) : _clock(clock) {}
  HostReconnectBackoff(const HostReconnectBackoff&) = delete;
  HostReconnectBackoff& operator=(const HostReconnectBackoff&) = delete;

  // Replaces any pending attempt with one after the next delay, and returns that delay in
  // seconds. `due` runs on the clock's callback unless an attempt is running then.
  int schedule(std::function<void()> due);
  void cancel() { _timer.cancel(); }
  // Back to the first delay, nothing pending.
  void reset();
  // An attempt is pending or running.
  bool underWay() const { return _timer.active() || _attempting; }
  bool attempting() const { return _attempting; }

  // Held for the length of one attempt.
  class Attempt {
   public:
    explicit Attempt(HostReconnectBackoff& backoff) : _backoff(backoff) { _backoff._attempting = true; }
    ~Attempt() { _backoff._attempting = false; }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

   private:
    HostReconnectBackoff& _backoff;
  };

 private:
  Clock& _clock;
  Timer _timer;
  int _attempts = 0;
  bool _attempting = false;
};

}  // namespace halvoren
