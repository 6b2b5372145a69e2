#include "platform/linux/linux_ime_lock.h"

#include <QDebug>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodQueryEvent>

namespace halvoren {

LinuxImeLock::LinuxImeLock(QObject* parent) : QObject(parent) {}

void LinuxImeLock::disable() {
  if (_locked) return;
  _locked = true;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // A half-composed word would otherwise be lost or land later in the wrong place.
    app->inputMethod()->commit();
  }
  refreshInputMethod();
  qDebug().noquote() << "[ime] input method off for the capture views";
}

void LinuxImeLock::restore() {
  if (!_locked) return;
  _locked = false;
  refreshInputMethod();
  qDebug().noquote() << "[ime] input method back on";
}

void LinuxImeLock::addCaptureView(QObject* view) {
  if (!view) return;
  for (const auto& known : _views) {
    if (known == view) return;
  }
  _views.removeAll(nullptr);
  _views.append(view);
  view->installEventFilter(this);
}

bool LinuxImeLock::eventFilter(QObject* watched, QEvent* event) {
  if (!_locked || event->type() != QEvent::InputMethodQuery) return QObject::eventFilter(watched, event);
  auto* query = static_cast<QInputMethodQueryEvent*>(event);
  // The view answers the rest of the query first; the two answers that switch the input method
  // off are written over its own.
  watched->event(event);
  if (query->queries() & Qt::ImEnabled) query->setValue(Qt::ImEnabled, false);
  if (query->queries() & Qt::ImHints)
    query->setValue(Qt::ImHints, int(Qt::ImhLatinOnly | Qt::ImhNoPredictiveText));
  query->accept();
  return true;
}

void LinuxImeLock::refreshInputMethod() {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    app->inputMethod()->update(Qt::ImEnabled | Qt::ImHints);
  }
}

}  // namespace halvoren
