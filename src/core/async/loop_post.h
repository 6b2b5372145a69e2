#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <memory>
#include <utility>

namespace halvoren {

// Runs fn later on ctx's thread. If ctx dies first, fn never runs (Qt drops queued calls to
// deleted receivers), which is what every awaiter relies on to make cancellation safe.
template <class Fn>
void postTo(QObject* ctx, Fn&& fn) {
  QMetaObject::invokeMethod(ctx, std::forward<Fn>(fn), Qt::QueuedConnection);
}

// Posts fn to the application's main loop from any thread.
template <class Fn>
void postToMainLoop(Fn&& fn) {
  if (auto* app = QCoreApplication::instance()) postTo(app, std::forward<Fn>(fn));
}

// Resumes a suspended coroutine later from the main loop, unless the owner of the token (an
// awaiter living in that coroutine's frame) has been destroyed by then. The resume is posted
// to the application object, never to an object the awaiter owns, so the coroutine may free
// its awaiter while the posted call is still on the stack.
class ResumeToken {
 public:
  void post(std::coroutine_handle<> h) {
    postToMainLoop([alive = std::weak_ptr<char>(_alive), h] {
      if (!alive.expired()) h.resume();
    });
  }

 private:
  std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace halvoren
