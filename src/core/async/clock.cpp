/*
 * Implements the clock on Qt's time sources and hands out timers whose owner controls their life.
 * Destroying a timer's implementation cancels it, and callbacks need a running event loop in the
 * thread that started them.
 */
#include "core/async/clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace halvoren {

namespace {

class QtTimer final : public Timer::Impl {
 public:
  QtTimer(Ms delay, std::function<void()> fn, bool repeat) : _timer(new QTimer) {
    _timer->setSingleShot(!repeat);
    _timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(_timer, &QTimer::timeout, _timer, [fn = std::move(fn)] { fn(); });
    _timer->start(static_cast<int>(delay.count()));
  }
  ~QtTimer() override { cancel(); }
  void cancel() override {
    if (_timer) {
      _timer->stop();
      // deleteLater: cancel may be called from inside the timer's own callback.
      _timer->deleteLater();
      // Makes a second cancel harmless, such as the destructor's after an explicit one.
      _timer = nullptr;
    }
  }
  bool active() const override { return _timer && _timer->isActive(); }

 private:
  QTimer* _timer;
};

}  // namespace

qint64 SystemClock::monotonicMs() const {
  // Started once, on the first call, so readings count from that moment and suit only differences,
  // not dates.
  static const QElapsedTimer origin = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return origin.elapsed();
}

qint64 SystemClock::epochMs() const {
  return QDateTime::currentMSecsSinceEpoch();
}

Timer SystemClock::start(Ms delay, std::function<void()> fn, bool repeat) {
  return Timer(std::make_unique<QtTimer>(delay, std::move(fn), repeat));
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace halvoren
