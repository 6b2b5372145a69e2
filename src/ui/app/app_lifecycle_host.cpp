/*
 * Turns window and application events into calls on the lifecycle, and brings the tray up in a
 * background task. Both the close prompt and the tray task run in _tasks, so they belong to this
 * object.
 */
#include "ui/app/app_lifecycle_host.h"

#include "core/async/sleep.h"
#include "ui/app/app_lifecycle.h"
#include "ui/app/halvoren_app.h"

#include <QGuiApplication>

namespace halvoren::ui {

AppLifecycleHost::AppLifecycleHost(AppLifecycle& lifecycle, HalvorenApp& window, QObject* parent)
    : QObject(parent), _lifecycle(lifecycle) {
  lifecycle.setWindow(&window);
  connect(&window, &HalvorenApp::closeRequested, this,
          [this] { spawn(_tasks, _lifecycle.promptClose(), "[lifecycle] close prompt"); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) _lifecycle.onForeground();
  });
  spawn(_tasks, bootTray(), "[tray] boot");
}

AppLifecycleHost::~AppLifecycleHost() = default;

Task<> AppLifecycleHost::bootTray() {
  // co_await is not allowed inside a catch handler, so success returns here and a failure falls
  // through to the delay and the forced attempt.
  try {
    co_await _lifecycle.ensureTray();
    co_return;
  } catch (const std::exception&) {
  }
  co_await sleepFor(Ms(kTrayRetryDelayMs));
  try {
    co_await _lifecycle.ensureTray(true);
  } catch (const std::exception&) {
  }
}

}  // namespace halvoren::ui
