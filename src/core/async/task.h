#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace halvoren {

template <class T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
  std::coroutine_handle<> continuation = std::noop_coroutine();
  std::exception_ptr error;
  // Set while the awaiter is still inside await_suspend, running this task inline.
  bool runningInline = false;
  bool finishedInline = false;

  std::suspend_always initial_suspend() noexcept { return {}; }

  // A task that finishes while its awaiter is still starting it just returns there, and the
  // awaiter carries on without suspending: a loop of synchronously finishing awaits then
  // needs no stack at all, even where the compiler cannot turn the hand-off into a tail call
  // (sanitizer builds). A task that finishes later hands control to its awaiter directly.
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& promise = h.promise();
      if (promise.runningInline) {
        promise.finishedInline = true;
        return std::noop_coroutine();
      }
      return promise.continuation;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T takeResult() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void takeResult() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// A lazy coroutine that owns its frame. Nothing runs until it is awaited or spawned;
// destroying an unfinished Task destroys its frame, which is how work is cancelled: the
// awaiters living in that frame disconnect, stop timers, abort replies and kill processes.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  explicit Task(Handle h) noexcept : _handle(h) {}
  Task(Task&& other) noexcept : _handle(std::exchange(other._handle, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      _handle = std::exchange(other._handle, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(_handle); }
  bool done() const noexcept { return _handle && _handle.done(); }

  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() const noexcept { return !handle || handle.done(); }
      bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
        auto& promise = handle.promise();
        promise.continuation = awaiting;
        promise.runningInline = true;
        handle.resume();
        promise.runningInline = false;
        return !promise.finishedInline;
      }
      T await_resume() {
        if (!handle) throw std::logic_error("awaited an empty Task");
        return handle.promise().takeResult();
      }
    };
    return Awaiter{_handle};
  }

 private:
  void reset() noexcept {
    if (_handle) {
      _handle.destroy();
      _handle = {};
    }
  }
  Handle _handle;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

}  // namespace halvoren
