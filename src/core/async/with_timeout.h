#pragma once

#include "core/async/completer.h"
#include "core/async/detached.h"
#include "core/async/task.h"

#include <type_traits>

namespace halvoren {

namespace detail {
template <class T>
Task<T> raceTimeout(Task<T> task, Ms limit, Clock* clock) {
  Completer<T> result;
  auto inner = Detached::create(std::move(task), [result](Outcome<T>&& o) mutable {
    if (o.error) {
      result.fail(o.error);
    } else if constexpr (std::is_void_v<T>) {
      result.complete();
    } else {
      result.complete(std::move(*o.value));
    }
  });
  inner.start();
  // When the limit wins, `inner` is destroyed on the way out, cancelling the slower task.
  co_return co_await result.wait(limit, *clock);
}
}  // namespace detail

// Runs task with a limit: its result, or TimeoutError once the limit passes (the task is
// then destroyed, which cancels whatever it was waiting for).
template <class T>
Task<T> withTimeout(Task<T> task, Ms limit, Clock& clock = systemClock()) {
  return detail::raceTimeout(std::move(task), limit, &clock);
}

}  // namespace halvoren
