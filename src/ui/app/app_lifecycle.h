#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace halvoren::ui {

class AppContext;
class HalvorenApp;
class TrayService;

// Closing the window must not silently take this machine offline: the lifecycle owns the tray
// (show / quit), the close prompt that asks before quitting, and the graceful quit that shuts
// the services down in order (viewer tabs, then the agent host, then the tray and the window)
// before the process ends. Loop thread only.
class AppLifecycle : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTrayAttempts = 3;
  static constexpr int kTrayRetryStepMs = 200;

  // exit ends the process (the event loop) with a code; QCoreApplication::exit by default.
  AppLifecycle(AppContext& context, TrayService& tray, Clock& clock = systemClock(),
               std::function<void(int)> exit = {}, QObject* parent = nullptr);
  ~AppLifecycle() override;

  // The window whose close is intercepted and over which the prompt is shown.
  void setWindow(HalvorenApp* window);

  // Creates the tray unless done (or force): up to three attempts, waiting 200, 400 and 600 ms
  // after the failures; then fails with "tray_init_failed: " and the last error.
  Task<> ensureTray(bool force = false);
  // Asks before quitting; a second request while the prompt is open does nothing. Without a
  // window to ask in, quits at once.
  Task<> promptClose();
  // Viewer tabs closed, agent host stopped (awaited), tray removed, window closed, exit(0). The
  // first call proceeds; every later one returns at once.
  Task<> quitGracefully();
  void showWindow();
  // The application came back to the foreground.
  void onForeground();

  bool trayCreated() const { return _trayCreated; }
  bool promptOpen() const { return _promptOpen; }
  bool quitting() const { return _quitting; }

 signals:
  // Each step of the quit as it completes: "desk_closed", "agent_stopped", "tray_removed",
  // "window_closed", "exit".
  void quitStep(const QString& step);

 private:
  Task<> _ensureTray(bool force);
  Task<> _promptClose();
  Task<> _quitGracefully();
  void attachTrayListener();

  AppContext& _context;
  TrayService& _tray;
  Clock& _clock;
  std::function<void(int)> _exit;
  QPointer<HalvorenApp> _window;
  bool _trayCreated = false;
  bool _listening = false;
  bool _promptOpen = false;
  bool _quitting = false;
  TaskScope _tasks;  // last
};

}  // namespace halvoren::ui
