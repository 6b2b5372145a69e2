#include "core/async/sleep.h"

#include "core/async/loop_post.h"

#include <QObject>

#include <coroutine>
#include <memory>

namespace halvoren {

namespace {
struct SleepAwaiter {
  Ms delay;
  Clock& clock;
  std::unique_ptr<QObject> ctx = std::make_unique<QObject>();
  Timer timer;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    timer = clock.after(delay, [ctx = ctx.get(), h] { postTo(ctx, [h] { h.resume(); }); });
  }
  void await_resume() const noexcept {}
};
}  // namespace

Task<> sleepFor(Ms delay, Clock& clock) { co_await SleepAwaiter{delay, clock}; }

}  // namespace halvoren
