#pragma once

#include "core/async/async_errors.h"
#include "core/async/clock.h"
#include "core/async/loop_post.h"
#include "core/async/task.h"

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace halvoren {

namespace detail {
template <class... A>
struct SignalValue {
  using type = std::tuple<std::decay_t<A>...>;
};
template <>
struct SignalValue<> {
  using type = void;
};
template <class A>
struct SignalValue<A> {
  using type = std::decay_t<A>;
};
}  // namespace detail

template <class... A>
using SignalResult = typename detail::SignalValue<A...>::type;

namespace detail {

template <class O, class... A>
struct SignalAwaiter {
  using Result = SignalResult<A...>;
  using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;

  SignalAwaiter(QPointer<O> s, void (O::*sig)(A...), std::optional<Ms> t, Clock& c)
      : sender(std::move(s)), signal(sig), timeout(t), clock(c) {}
  SignalAwaiter(const SignalAwaiter&) = delete;

  QPointer<O> sender;
  void (O::*signal)(A...);
  std::optional<Ms> timeout;
  Clock& clock;
  std::unique_ptr<QObject> receiver;  // ends our connections when the awaiter dies
  ResumeToken resume;
  Timer timer;
  std::optional<Stored> value;
  bool destroyed = false;
  bool timedOut = false;
  bool fired = false;

  bool await_ready() const noexcept { return sender.isNull(); }

  void await_suspend(std::coroutine_handle<> h) {
    receiver = std::make_unique<QObject>();
    // Direct slots only record what happened; the resume is posted so the awaiting code
    // never runs inside the emitter.
    auto wake = [this, h] {
      if (fired) return;
      fired = true;
      timer.cancel();
      resume.post(h);
    };
    QObject::connect(
        sender.data(), signal, receiver.get(),
        [this, wake](const std::decay_t<A>&... args) {
          if (fired) return;
          if constexpr (std::is_void_v<Result>) {
            value = true;
          } else if constexpr (sizeof...(A) == 1) {
            value.emplace(args...);
          } else {
            value.emplace(args...);
          }
          wake();
        },
        Qt::DirectConnection);
    QObject::connect(sender.data(), &QObject::destroyed, receiver.get(), [this, wake] {
      if (fired) return;
      destroyed = true;
      wake();
    });
    if (timeout) {
      timer = clock.after(*timeout, [this, wake] {
        if (fired) return;
        timedOut = true;
        wake();
      });
    }
  }

  Result await_resume() {
    if (!value && !timedOut) destroyed = true;
    if (timedOut) throw TimeoutError();
    if (destroyed) throw ObjectDestroyedError();
    if constexpr (!std::is_void_v<Result>) return std::move(*value);
  }
};

template <class O, class... A>
Task<SignalResult<A...>> awaitSignal(QPointer<O> sender, void (O::*signal)(A...), std::optional<Ms> timeout,
                                     Clock* clock) {
  SignalAwaiter<O, A...> awaiter(sender, signal, timeout, *clock);
  co_return co_await awaiter;
}

}  // namespace detail

// The next emission of sender's signal, with its arguments copied (one argument: the value;
// several: a tuple). TimeoutError when the time-out passes first, ObjectDestroyedError when
// the sender dies first (or is already gone).
template <class O, class... A>
Task<SignalResult<A...>> nextSignal(O* sender, void (O::*signal)(A...), std::optional<Ms> timeout = {},
                                    Clock& clock = systemClock()) {
  return detail::awaitSignal<O, A...>(QPointer<O>(sender), signal, timeout, &clock);
}

}  // namespace halvoren
