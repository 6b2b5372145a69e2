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

  // Whether going from one application state to the next is a return to the foreground that the
  // host must hear of (its capture may have been paused). Where activating the application means
  // bringing it back to the front (macOS), every activation is; elsewhere (X11) the application
  // turns active on every focus gain of its window, and only a return from hidden or suspended is.
  static bool isResume(Qt::ApplicationState previous, Qt::ApplicationState next, bool activationResumes);
  static constexpr bool kActivationResumes =
#ifdef Q_OS_MACOS
      true;
#else
      false;
#endif

 private:
  Task<> bootTray();

  AppLifecycle& _lifecycle;
  Qt::ApplicationState _state;
  TaskScope _tasks;
};

}  // namespace halvoren::ui
