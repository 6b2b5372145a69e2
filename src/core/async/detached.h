#pragma once

#include "core/async/outcome.h"
#include "core/async/task.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

namespace halvoren {

namespace detail {

struct RootLife {
  bool done = false;
};

// The frame type of a root: starts suspended so its owner can register it first, and frees
// itself when it finishes.
struct RootCoroutine {
  struct promise_type {
    RootCoroutine get_return_object() noexcept {
      return RootCoroutine{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

template <class T, class OnDone>
RootCoroutine driveRoot(Task<T> task, OnDone onDone, std::shared_ptr<RootLife> life) {
  Outcome<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome.value = true;
    } else {
      outcome.value.emplace(co_await std::move(task));
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
  life->done = true;
  // The owner may drop this root's handle inside onDone; `done` is already set, so that does
  // not destroy the frame that is still running here.
  onDone(std::move(outcome));
}

}  // namespace detail

// Owns one running root coroutine. Destroying the handle while the root is suspended
// destroys its frame and so cancels everything it awaits. Never destroy it from inside the
// root's own code.
class Detached {
 public:
  Detached() = default;
  Detached(Detached&& o) noexcept : _handle(std::exchange(o._handle, {})), _life(std::move(o._life)) {}
  Detached& operator=(Detached&& o) noexcept {
    if (this != &o) {
      reset();
      _handle = std::exchange(o._handle, {});
      _life = std::move(o._life);
    }
    return *this;
  }
  ~Detached() { reset(); }

  // onDone(Outcome<T>&&) runs when the task finishes, never when it is cancelled.
  template <class T, class OnDone>
  static Detached create(Task<T> task, OnDone onDone) {
    Detached d;
    d._life = std::make_shared<detail::RootLife>();
    d._handle = detail::driveRoot(std::move(task), std::move(onDone), d._life).handle;
    return d;
  }

  // Runs the root synchronously up to its first suspension.
  void start() {
    if (_handle && !_life->done) _handle.resume();
  }
  bool done() const { return !_life || _life->done; }
  void reset() {
    if (_handle && _life && !_life->done) _handle.destroy();
    _handle = {};
    _life.reset();
  }

 private:
  std::coroutine_handle<> _handle;
  std::shared_ptr<detail::RootLife> _life;
};

}  // namespace halvoren
