#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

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

}  // namespace halvoren
