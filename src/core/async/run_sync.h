#pragma once

#include "core/async/async_errors.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/async/task.h"

#include <QDeadlineTimer>
#include <QEventLoop>

#include <type_traits>

namespace halvoren {

// Drives a task to completion by spinning the event loop; for the command-line modes, tests and
// benchmarks. Throws TimeoutError if the task is still running after `watchdog` of real time (the
// task is then destroyed). The watchdog only turns a hang into a failure; it never measures speed.
template <class T>
T runSync(Task<T> task, Ms watchdog = Ms(20000)) {
  Outcome<T> result;
  bool finished = false;
  auto root = Detached::create(std::move(task), [&](Outcome<T>&& o) {
    result = std::move(o);
    finished = true;
  });
  root.start();
  QDeadlineTimer deadline(watchdog.count());
  while (!finished) {
    if (deadline.hasExpired()) throw TimeoutError("runSync watchdog");
    QEventLoop loop;
    loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  if (result.error) std::rethrow_exception(result.error);
  if constexpr (!std::is_void_v<T>) return std::move(*result.value);
}

}  // namespace halvoren
