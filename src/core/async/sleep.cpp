#include "core/async/sleep.h"

#include "core/async/loop_post.h"

#include <QObject>

#include <coroutine>
#include <memory>

namespace halvoren {

namespace {
struct SleepAwaiter {
  SleepAwaiter(Ms d, Clock& c) : delay(d), clock(c) {}
  SleepAwaiter(const SleepAwaiter&) = delete;

  Ms delay;
  Clock& clock;
  ResumeToken resume;
  Timer timer;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    timer = clock.after(delay, [this, h] { resume.post(h); });
  }
  void await_resume() const noexcept {}
};
}  // namespace

Task<> sleepFor(Ms delay, Clock& clock) {
  // A named awaiter: g++ 12 mishandles the lifetime of awaiter temporaries in co_await.
  SleepAwaiter awaiter(delay, clock);
  co_await awaiter;
}

}  // namespace halvoren
