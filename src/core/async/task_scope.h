#pragma once

#include "core/async/async_errors.h"
#include "core/async/completer.h"
#include "core/async/detached.h"
#include "core/async/loop_post.h"
#include "core/async/task.h"

#include <QString>

#include <coroutine>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

namespace halvoren {

namespace detail {
void logUnjoinedFailure(const std::string& label, const std::exception_ptr& error);

struct JoinFlags {
  std::string label;
  bool handleAlive = true;
  bool joined = false;
};

// A caller awaiting one of the owner's member coroutines; the scope cuts it off when the owner
// goes away.
class GuardedCall {
 public:
  virtual void ownerGone(std::exception_ptr why) = 0;

 protected:
  ~GuardedCall() = default;
};

struct GuardedCalls {
  std::set<GuardedCall*> calls;
};

// Lives in the caller's frame and holds the member coroutine's frame. That frame is destroyed
// with the caller (the caller gave up) or by the owner's scope (the owner died); in the second
// case the caller resumes later from the loop with the scope's error.
template <class T>
class GuardedAwaiter final : public GuardedCall {
  using Inner = decltype(std::declval<Task<T>>().operator co_await());

 public:
  GuardedAwaiter(std::weak_ptr<GuardedCalls> scope, Task<T> task)
      : _scope(std::move(scope)), _task(std::move(task)) {}
  GuardedAwaiter(const GuardedAwaiter&) = delete;
  GuardedAwaiter& operator=(const GuardedAwaiter&) = delete;
  ~GuardedAwaiter() { leave(); }

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> caller) {
    std::shared_ptr<GuardedCalls> scope = _scope.lock();
    if (!scope) {
      _error = std::make_exception_ptr(ObjectDestroyedError());
      return false;
    }
    scope->calls.insert(this);
    _caller = caller;
    // The member coroutine hands control straight back to the caller when it finishes, like
    // any awaited Task, so a normal return costs no extra trip through the loop.
    _inner.emplace(std::move(_task).operator co_await());
    if (_inner->await_suspend(caller)) return true;
    leave();
    return false;
  }

  T await_resume() {
    leave();
    if (_error) std::rethrow_exception(_error);
    if (!_inner) throw std::logic_error("awaited an empty Task");
    return _inner->await_resume();
  }

  void ownerGone(std::exception_ptr why) override {
    _scope.reset();
    _error = std::move(why);
    _inner.reset();
    // Destroys the member coroutine's frame while the owner's members still exist.
    _task = Task<T>();
    _resume.post(_caller);
  }

 private:
  void leave() {
    if (std::shared_ptr<GuardedCalls> scope = _scope.lock()) scope->calls.erase(this);
    _scope.reset();
  }

  std::weak_ptr<GuardedCalls> _scope;
  Task<T> _task;
  std::optional<Inner> _inner;
  std::coroutine_handle<> _caller;
  std::exception_ptr _error;
  ResumeToken _resume;
};

template <class T>
Task<T> runGuarded(std::weak_ptr<GuardedCalls> scope, Task<T> task) {
  GuardedAwaiter<T> awaiter(std::move(scope), std::move(task));
  if constexpr (std::is_void_v<T>) {
    co_await awaiter;
  } else {
    co_return co_await awaiter;
  }
}

}  // namespace detail

// The result of a spawned task, awaitable later ("call now, await later"). A failure that
// nobody joins is logged with the task's label rather than lost.
template <class T>
class JoinHandle {
 public:
  JoinHandle(Completer<T> done, std::shared_ptr<detail::JoinFlags> flags)
      : _done(std::move(done)), _flags(std::move(flags)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  ~JoinHandle() {
    if (!_flags) return;
    _flags->handleAlive = false;
    if (!_flags->joined && _done.failure()) detail::logUnjoinedFailure(_flags->label, _done.failure());
  }

  Task<T> join() && {
    _flags->joined = true;
    return _done.wait();
  }
  bool finished() const { return _done.isCompleted(); }

 private:
  Completer<T> _done;
  std::shared_ptr<detail::JoinFlags> _flags;
};

// The liveness idiom for member coroutines. An object whose coroutines touch its members owns
// one TaskScope, declared as its LAST member: it is then destroyed first, and every frame it
// destroys can still touch the other members. No frame of such a coroutine outlives the object,
// so no coroutine needs to check after an await whether its object still exists.
//
//   Task<> Client::connect(QString role) { return _tasks.guard(_connect(std::move(role))); }
//   spawn(_tasks, _watch(), "[signal] watch");   // work nobody awaits
//
// guard(): a public entry point. The caller awaits it like any Task and gets its result or its
// exception; if the owner dies first, the member frame is destroyed at once and the caller
// resumes from the loop with ObjectDestroyedError (CancelledError after cancelAll()). A caller
// that gives up (its frame is destroyed) cancels the member coroutine as with any Task.
// spawn(): background work owned by the scope alone.
// Never destroy the owner from inside one of its own coroutines (use deleteLater()).
class TaskScope {
 public:
  TaskScope() = default;
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope();

  // Wraps a member coroutine so that its frame lives no longer than this scope. Lazy like any
  // Task: nothing runs until the result is awaited. Pass arguments by value.
  template <class T>
  Task<T> guard(Task<T> task) {
    return detail::runGuarded<T>(_calls, std::move(task));
  }

  // Starts the task now and runs it up to its first suspension.
  template <class T>
  JoinHandle<T> spawn(Task<T> task, const char* label = "task") {
    Completer<T> done;
    auto flags = std::make_shared<detail::JoinFlags>();
    flags->label = label;
    const quint64 id = ++_nextId;
    auto root = Detached::create(std::move(task), [this, id, done, flags](Outcome<T>&& o) mutable {
      if (o.error) {
        if (!flags->joined && !flags->handleAlive) detail::logUnjoinedFailure(flags->label, o.error);
        done.fail(o.error);
      } else if constexpr (std::is_void_v<T>) {
        done.complete();
      } else {
        done.complete(std::move(*o.value));
      }
      _roots.erase(id);
    });
    auto& slot = _roots[id];
    slot = std::move(root);
    slot.start();
    return JoinHandle<T>(std::move(done), std::move(flags));
  }

  // Destroys every suspended root and guarded call (and so everything they await); callers
  // awaiting a guarded call get CancelledError. The scope stays usable.
  void cancelAll();
  size_t size() const { return _roots.size(); }
  size_t guardedCalls() const { return _calls ? _calls->calls.size() : 0; }

 private:
  void destroyRoots();
  static void cutCalls(detail::GuardedCalls& calls, const std::exception_ptr& why);

  std::map<quint64, Detached> _roots;
  quint64 _nextId = 0;
  std::shared_ptr<detail::GuardedCalls> _calls = std::make_shared<detail::GuardedCalls>();
};

// Fire-and-forget helper for code that has a scope: spawns and drops the handle, so a failure
// is logged with the label.
template <class T>
void spawn(TaskScope& scope, Task<T> task, const char* label) {
  (void)scope.spawn(std::move(task), label);
}

}  // namespace halvoren
