/*
 * Counts overlapping lock requests and, when the count leaves zero or returns to it, closes open
 * text entry and then disables or restores input through the backend.
 */
#include "services/viewer/host_ime.h"

#include <QDebug>
#include <QGuiApplication>
#include <QInputMethod>

#include <exception>

namespace halvoren {
namespace {

void hideToolkitInputMethod() {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) app->inputMethod()->hide();
}

}  // namespace

HostIme::HostIme(ImeLock& backend, std::function<void()> hideTextInput)
    : _backend(backend), _hideTextInput(hideTextInput ? std::move(hideTextInput) : hideToolkitInputMethod) {}

void HostIme::lockForRemote() {
  if (_lockCount++ == 0) apply(true);
}

void HostIme::unlock() {
  if (_lockCount == 0) return;
  if (--_lockCount == 0) apply(false);
}

void HostIme::apply(bool lock) {
  // A failure to hide must not stop the switch below, or the lock count and the system's state
  // would disagree.
  try {
    _hideTextInput();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[ime] hiding text input failed:" << e.what();
  }
  if (lock) {
    _backend.disable();
  } else {
    _backend.restore();
  }
}

}  // namespace halvoren
