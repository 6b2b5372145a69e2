#pragma once

#include "backing.h"
#include "service_mailbox.h"
#include "store_workers.h"

#include "core/async/async_errors.h"
#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/task.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace halvoren::cloud {

// Where requests run what they need from the database and Redis. On a single node that is
// in this process and runs at once. With the services on the network it runs on a few
// connection threads, and the request waits without holding the service's thread: a slow
// or stopped database or Redis delays the requests that need it, never the relay. Past a
// bounded queue a call fails at once as busy; one left unanswered past a time limit fails as
// unavailable (the work is skipped if it has not started).
class BackingCalls {
 public:
  // Waiting calls past this many are refused.
  static constexpr int kMaxQueued = 4096;

  // Everything at once, on the calling thread.
  explicit BackingCalls(Backing local) : _local(local) {}
  // On `threads` connection threads, each opening its own with `open`; `mailbox` brings the
  // answers back to the service's thread.
  BackingCalls(int threads, Ms answerWithin, Clock& clock, StoreWorkers::Open open,
               std::shared_ptr<ServiceMailbox> mailbox);
  ~BackingCalls();
  BackingCalls(const BackingCalls&) = delete;
  BackingCalls& operator=(const BackingCalls&) = delete;

  // Runs fn(Backing&) where the backing lives and resumes with its result (or its exception)
  // on the service's thread. `fn` is moved to another thread: it must own what it uses.
  // Throws BackingBusy when the queue is full, StoreUnavailable when no answer came in time.
  template <class F>
  Task<std::invoke_result_t<F, Backing&>> run(F fn) {
    using R = std::invoke_result_t<F, Backing&>;
    if (_local) co_return fn(*_local);
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    Completer<Value> done;
    auto abandoned = std::make_shared<std::atomic_bool>(false);
    const bool queued = _workers->post(
        [fn = std::move(fn), done, abandoned, mailbox = _mailbox](ThreadBacking* backing) mutable {
          // The caller has been answered already: no point in asking the database.
          if (*abandoned) return;
          std::optional<Value> value;
          std::exception_ptr error;
          try {
            if (!backing) throw StoreUnavailable("database unavailable");
            Backing b = backing->view();
            if constexpr (std::is_void_v<R>) {
              fn(b);
              value = true;
            } else {
              value.emplace(fn(b));
            }
          } catch (...) {
            error = std::current_exception();
          }
          mailbox->post([done, value = std::move(value), error]() mutable {
            if (error) {
              done.fail(error);
            } else {
              done.complete(std::move(*value));
            }
          });
        });
    if (!queued) throw BackingBusy("too many database and redis calls waiting");
    std::optional<Value> result;
    bool timedOut = false;
    try {
      result.emplace(co_await done.wait(_answerWithin, *_clock));
    } catch (const TimeoutError&) {
      timedOut = true;
    }
    if (timedOut) {
      *abandoned = true;
      throw StoreUnavailable("the database or redis did not answer in time");
    }
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
  }

  // The same for work whose outcome nobody waits for (clearing counts after a success): it
  // runs in turn or, past the queue, not at all.
  template <class F>
  void post(F fn) {
    if (_local) {
      try {
        fn(*_local);
      } catch (const std::exception& e) {
        logDropped(e);
      }
      return;
    }
    _workers->post([fn = std::move(fn)](ThreadBacking* backing) mutable {
      if (!backing) return;
      try {
        Backing b = backing->view();
        fn(b);
      } catch (const std::exception& e) {
        logDropped(e);
      }
    });
  }

 private:
  static void logDropped(const std::exception& e);

  std::optional<Backing> _local;
  Ms _answerWithin{0};
  Clock* _clock = nullptr;
  std::shared_ptr<ServiceMailbox> _mailbox;
  std::unique_ptr<StoreWorkers> _workers;
};

}  // namespace halvoren::cloud
