#pragma once

#include "core/async/completer.h"
#include "core/async/detached.h"
#include "core/async/task.h"

#include <QString>

#include <map>
#include <memory>
#include <string>

namespace halvoren {

namespace detail {
void logUnjoinedFailure(const std::string& label, const std::exception_ptr& error);

struct JoinFlags {
  std::string label;
  bool handleAlive = true;
  bool joined = false;
};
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

// Owns root coroutines. Declare it as the LAST member of its owner: it is then destroyed
// first, and the frames it destroys can still touch the owner's other members.
class TaskScope {
 public:
  TaskScope() = default;
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope() { cancelAll(); }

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

  // Destroys every suspended root (and so everything it awaits).
  void cancelAll();
  size_t size() const { return _roots.size(); }

 private:
  std::map<quint64, Detached> _roots;
  quint64 _nextId = 0;
};

// Fire-and-forget helper for code that has a scope: spawns and drops the handle, so a failure
// is logged with the label.
template <class T>
void spawn(TaskScope& scope, Task<T> task, const char* label) {
  (void)scope.spawn(std::move(task), label);
}

}  // namespace halvoren
