#pragma once

#include <QObject>

#include <functional>
#include <mutex>

namespace halvoren::cloud {

// Hands work from the network threads to the service's own thread (the one running the Qt
// loop, which owns every piece of service state). Once closed, later work is dropped, so no
// network thread can reach a service that is going away.
class ServiceMailbox {
 public:
  // `target` lives on the service's thread; work runs there, in the order it was posted.
  explicit ServiceMailbox(QObject* target) : _target(target) {}

  // Any thread.
  void post(std::function<void()> work) {
    std::lock_guard lock(_mutex);
    if (_target) QMetaObject::invokeMethod(_target, std::move(work), Qt::QueuedConnection);
  }
  // The service's thread, before the target goes.
  void close() {
    std::lock_guard lock(_mutex);
    _target = nullptr;
  }

 private:
  std::mutex _mutex;
  QObject* _target;
};

}  // namespace halvoren::cloud
