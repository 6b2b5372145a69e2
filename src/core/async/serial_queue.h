#pragma once

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"

#include <deque>
#include <functional>
#include <memory>

namespace halvoren {

// Runs enqueued tasks one at a time, in the order they were enqueued. A job that fails
// fails only its own handle (and is logged when nobody holds that handle any more); the next
// job still runs. Destroying the queue fails every job it has not finished with
// CancelledError, so nobody joins one forever.
class SerialQueue {
 public:
  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  ~SerialQueue() { clear(); }

  template <class T>
  JoinHandle<T> enqueue(Task<T> job, const char* label = "queued") {
    Completer<T> done;
    auto flags = std::make_shared<detail::JoinFlags>();
    flags->label = label;
    _pending.push_back(wrap(std::move(job), done, flags));
    pump();
    return JoinHandle<T>(std::move(done), std::move(flags));
  }

  // Drops the jobs that have not started (their handles fail with CancelledError).
  void clear();
  size_t pending() const { return _pending.size(); }
  bool busy() const { return _running; }

 private:
  struct Job {
    Task<> run;
    std::function<void()> cancel;
  };

  template <class T>
  static Task<> runJob(Task<T> job, Completer<T> done, std::shared_ptr<detail::JoinFlags> flags) {
    // A queue destroyed while this job runs fails its handle instead of leaving it open.
    detail::CancelUnlessDone<T> cancelled(done);
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(job);
        done.complete();
      } else {
        done.complete(co_await std::move(job));
      }
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      if (!flags->joined && !flags->handleAlive) detail::logUnjoinedFailure(flags->label, error);
      done.fail(error);
    }
  }

  template <class T>
  static Job wrap(Task<T> job, Completer<T> done, std::shared_ptr<detail::JoinFlags> flags) {
    return Job{runJob(std::move(job), done, std::move(flags)),
               [done]() mutable { done.failWith(CancelledError()); }};
  }

  Task<> drain();
  void pump();

  std::deque<Job> _pending;
  bool _running = false;
  TaskScope _scope;  // last: destroyed first
};

}  // namespace halvoren
