#pragma once

#include "core/async/task_scope.h"

#include <QObject>

namespace halvoren::ui {

class AppLifecycle;
class HalvorenApp;

// Ties the lifecycle to the window and the application's foreground state while it exists:
// the window's close requests become the close prompt, coming back to the foreground tells the
// host, and on creation the tray is brought up (once more, forced, a second later if that fails).
class AppLifecycleHost : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTrayRetryDelayMs = 1000;

  AppLifecycleHost(AppLifecycle& lifecycle, HalvorenApp& window, QObject* parent = nullptr);
  ~AppLifecycleHost() override;

 private:
  Task<> bootTray();

  AppLifecycle& _lifecycle;
  TaskScope _tasks;
};

}  // namespace halvoren::ui
