#include "ui/app/app_lifecycle_host.h"

#include "core/async/sleep.h"
#include "ui/app/app_lifecycle.h"
#include "ui/app/halvoren_app.h"

#include <QDebug>
#include <QGuiApplication>

#include <utility>

namespace halvoren::ui {

AppLifecycleHost::AppLifecycleHost(AppLifecycle& lifecycle, HalvorenApp& window, QObject* parent)
    : QObject(parent), _lifecycle(lifecycle), _state(QGuiApplication::applicationState()) {
  lifecycle.setWindow(&window);
  connect(&window, &HalvorenApp::closeRequested, this,
          [this] { spawn(_tasks, _lifecycle.promptClose(), "[lifecycle] close prompt"); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    const Qt::ApplicationState previous = std::exchange(_state, state);
    // A restart of the share on every focus gain would blank the controlling side's picture.
    if (isResume(previous, state, kActivationResumes)) _lifecycle.onForeground();
  });
  spawn(_tasks, bootTray(), "[tray] boot");
}

AppLifecycleHost::~AppLifecycleHost() = default;

bool AppLifecycleHost::isResume(Qt::ApplicationState previous, Qt::ApplicationState next,
                                bool activationResumes) {
  if (next != Qt::ApplicationActive || previous == Qt::ApplicationActive) return false;
  return activationResumes || previous == Qt::ApplicationHidden || previous == Qt::ApplicationSuspended;
}

Task<> AppLifecycleHost::bootTray() {
  try {
    co_await _lifecycle.ensureTray();
    co_return;
  } catch (const std::exception& e) {
    qDebug().noquote() << "[tray] init failed at startup: " + QString::fromUtf8(e.what());
  }
  co_await sleepFor(Ms(kTrayRetryDelayMs));
  try {
    co_await _lifecycle.ensureTray(true);
  } catch (const std::exception&) {
  }
}

}  // namespace halvoren::ui
