/*
 * Links callback code to coroutines through one shared State that holds the outcome and the list
 * of suspended waiters. wait() runs a small coroutine whose frame owns a Waiter; completing or
 * failing stores the outcome, and finish() then posts a resume for each listed waiter. A wait that
 * begins after completion finds the outcome ready and does not suspend. State has no lock, so
 * other threads go through completeFromAnyThread().
 */
#pragma once

#include "core/async/async_errors.h"
#include "core/async/clock.h"
#include "core/async/loop_post.h"
#include "core/async/outcome.h"
#include "core/async/task.h"

#include <QObject>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace halvoren {

// A one-shot result that code elsewhere fills in: the bridge from callbacks to awaits.
// Copies share one state. The first complete/fail wins; later ones return false.
// Waiters resume from the event loop, never inside complete().
template <class T = void>
class Completer {
  struct Waiter;
  struct State {
    Outcome<T> outcome;
    std::vector<Waiter*> waiters;
  };

  // Lives in the waitOn frame and is listed in State by raw pointer, so it cannot be copied and
  // its destructor takes it off the list; a cancelled wait would otherwise leave a dangling
  // pointer.
  struct Waiter {
    std::shared_ptr<State> state;
    std::optional<Ms> timeout;
    Clock* clock;
    std::coroutine_handle<> handle;
    ResumeToken resume;
    Timer timer;
    bool timedOut = false;

    Waiter(std::shared_ptr<State> s, std::optional<Ms> t, Clock* c)
        : state(std::move(s)), timeout(t), clock(c) {}
    Waiter(const Waiter&) = delete;
    ~Waiter() { detach(); }

    void detach() {
      auto& w = state->waiters;
      w.erase(std::remove(w.begin(), w.end(), this), w.end());
    }
    // Cancelling the timer first keeps a time-out from marking a wait that already has its result.
    void wake() {
      timer.cancel();
      resume.post(handle);
    }
    bool await_ready() const noexcept { return state->outcome.ready(); }
    void await_suspend(std::coroutine_handle<> h) {
      handle = h;
      state->waiters.push_back(this);
      if (timeout) {
        timer = clock->after(*timeout, [this] {
          // Set before the posted resume runs, so a value that arrives in between does not turn
          // this time-out into a success.
          timedOut = true;
          detach();
          wake();
        });
      }
    }
    T await_resume() {
      detach();
      if (timedOut) throw TimeoutError();
      auto& o = state->outcome;
      if (o.error) std::rethrow_exception(o.error);
      if constexpr (!std::is_void_v<T>) {
        if constexpr (std::is_copy_constructible_v<T>) {
          return *o.value;
        } else {
          if (!o.value) throw std::logic_error("completer value already taken");
          // With a move-only type the first waiter takes the value. The error left in its place
          // keeps ready() true, so later waits throw instead of suspending and a second complete()
          // is still refused.
          T v = std::move(*o.value);
          o.value.reset();
          o.error = std::make_exception_ptr(std::logic_error("completer value already taken"));
          return v;
        }
      }
    }
  };

  static Task<T> waitOn(std::shared_ptr<State> state, std::optional<Ms> timeout, Clock* clock) {
    Waiter waiter(std::move(state), timeout, clock);
    co_return co_await waiter;
  }

  bool finish() {
    // wake() only posts the resume, so no waiter's frame is resumed or freed while the loop below
    // walks these raw pointers.
    auto waiters = _state->waiters;
    _state->waiters.clear();
    for (Waiter* w : waiters) w->wake();
    return true;
  }

 public:
  Completer() : _state(std::make_shared<State>()) {}

  template <class U = T>
  requires(!std::is_void_v<U>) bool complete(U value) {
    if (_state->outcome.ready()) return false;
    _state->outcome.value.emplace(std::move(value));
    return finish();
  }
  template <class U = T>
  requires std::is_void_v<U>
  bool complete() {
    if (_state->outcome.ready()) return false;
    _state->outcome.value = true;
    return finish();
  }
  bool fail(std::exception_ptr error) {
    if (_state->outcome.ready()) return false;
    _state->outcome.error = std::move(error);
    return finish();
  }
  template <class E>
  bool failWith(E error) {
    return fail(std::make_exception_ptr(std::move(error)));
  }

  bool isCompleted() const { return _state->outcome.ready(); }
  std::exception_ptr failure() const { return _state->outcome.error; }

  // Several waiters may wait at once. A time-out (TimeoutError) ends only that wait; the
  // completer itself stays open.
  Task<T> wait(std::optional<Ms> timeout = {}, Clock& clock = systemClock()) const {
    // Passes the state, not this, so the wait can outlive the completer; the clock goes by pointer
    // and must still exist when a time-out is armed.
    return waitOn(_state, timeout, &clock);
  }

  // From any thread: hands the value to the loop, which completes the completer there.
  template <class U = T>
  requires(!std::is_void_v<U>) void completeFromAnyThread(U value) {
    postToMainLoop([c = *this, v = std::move(value)]() mutable { c.complete(std::move(v)); });
  }
  template <class U = T>
  requires std::is_void_v<U>
  void completeFromAnyThread() {
    postToMainLoop([c = *this]() mutable { c.complete(); });
  }

 private:
  std::shared_ptr<State> _state;
};

}  // namespace halvoren
