#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace halvoren {

using Ms = std::chrono::milliseconds;

// A started timer. Destroying it (or calling cancel) guarantees the callback will not run
// afterwards, so an owner can hold its timers as members and never see a late call.
class Timer {
 public:
  struct Impl {
    virtual ~Impl() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
  };

  Timer() = default;
  explicit Timer(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      _impl = std::move(other._impl);
    }
    return *this;
  }
  ~Timer() { cancel(); }

  void cancel() {
    if (_impl) {
      _impl->cancel();
      _impl.reset();
    }
  }
  bool active() const { return _impl && _impl->active(); }

 private:
  std::unique_ptr<Impl> _impl;
};

// The one source of time for services. Production uses SystemClock (Qt timers on the loop);
// tests use ManualClock and move time by hand, so a 45-second watchdog runs instantly.
// Callbacks always run on the loop thread.
class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic milliseconds, for measuring intervals.
  virtual qint64 monotonicMs() const = 0;
  // Milliseconds since the Unix epoch, for timestamps that are stored or sent.
  virtual qint64 epochMs() const = 0;

  // Runs fn once after delay (or every delay when repeat is set) until the Timer dies.
  [[nodiscard]] virtual Timer start(Ms delay, std::function<void()> fn, bool repeat = false) = 0;

  [[nodiscard]] Timer after(Ms delay, std::function<void()> fn) { return start(delay, std::move(fn), false); }
  [[nodiscard]] Timer every(Ms interval, std::function<void()> fn) {
    return start(interval, std::move(fn), true);
  }
};

// Real time on Qt timers.
class SystemClock final : public Clock {
 public:
  qint64 monotonicMs() const override;
  qint64 epochMs() const override;
  Timer start(Ms delay, std::function<void()> fn, bool repeat) override;
};

// The process's real clock. SystemClock has no state, so sharing one instance is harmless;
// services still take a Clock& so tests can hand them a ManualClock instead.
Clock& systemClock();

}  // namespace halvoren
