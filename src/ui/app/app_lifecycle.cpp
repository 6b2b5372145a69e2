#include "ui/app/app_lifecycle.h"

#include "core/async/signal_awaiter.h"
#include "core/async/sleep.h"
#include "services/host/agent_host.h"
#include "services/viewer/viewer_desk.h"
#include "ui/app/app_context.h"
#include "ui/app/halvoren_app.h"
#include "ui/app/tray_service.h"
#include "ui/features/shell/shell_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/hv_dialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

namespace halvoren::ui {

AppLifecycle::AppLifecycle(AppContext& context, TrayService& tray, Clock& clock,
                           std::function<void(int)> exit, QObject* parent)
    : QObject(parent), _context(context), _tray(tray), _clock(clock), _exit(std::move(exit)) {
  // An empty exit function falls back to leaving the Qt event loop; passing one in lets the caller
  // observe the exit code instead.
  if (!_exit) _exit = [](int code) { QCoreApplication::exit(code); };
}

AppLifecycle::~AppLifecycle() = default;

void AppLifecycle::setWindow(HalvorenApp* window) {
  _window = window;
}

Task<> AppLifecycle::ensureTray(bool force) {
  return _tasks.guard(_ensureTray(force));
}
Task<> AppLifecycle::promptClose() {
  return _tasks.guard(_promptClose());
}
Task<> AppLifecycle::quitGracefully() {
  return _tasks.guard(_quitGracefully());
}

void AppLifecycle::attachTrayListener() {
  // ensureTray comes here on each attempt; connecting twice would run each click handler twice.
  if (_listening) return;
  _listening = true;
  connect(&_tray, &TrayService::leftPressed, this, [this] { showWindow(); });
  connect(&_tray, &TrayService::rightPressed, this, [this] { _tray.popUpMenu(); });
  connect(&_tray, &TrayService::menuItemChosen, this, [this](const QString& key) {
    if (key == QLatin1String("show")) showWindow();
    if (key == QLatin1String("quit")) spawn(_tasks, quitGracefully(), "[tray] quit");
  });
}

Task<> AppLifecycle::_ensureTray(bool force) {
  // With force the icon, tooltip and menu are set again even if the tray already exists.
  if (_trayCreated && !force) co_return;
  QString lastError;
  for (int attempt = 1; attempt <= kTrayAttempts; ++attempt) {
    try {
      attachTrayListener();
      _tray.setIcon(HvIcons::appIconSet());
      _tray.setToolTip(ShellWording::trayTooltip());
      _tray.setMenu({TrayMenuItem{QStringLiteral("show"), ShellWording::trayShow()},
                     TrayMenuItem{QString(), QString(), true, true},
                     TrayMenuItem{QStringLiteral("quit"), ShellWording::trayQuit()}});
      _trayCreated = true;
      co_return;
    } catch (const std::exception& e) {
      // Also clears the flag after a failed forced rebuild, so the next call without force tries
      // again.
      _trayCreated = false;
      lastError = QString::fromUtf8(e.what());
    }
    // The wait grows with each attempt: one step, then two, then three. It sits outside the
    // handler because co_await is not allowed inside a catch block. The last failure is also
    // followed by its wait before the throw below.
    const Ms wait{static_cast<qint64>(attempt) * kTrayRetryStepMs};
    co_await sleepFor(wait, _clock);
  }
  throw std::runtime_error(("tray_init_failed: " + lastError).toStdString());
}

Task<> AppLifecycle::_promptClose() {
  if (_quitting || _promptOpen) co_return;
  _promptOpen = true;
  if (!_window) {
    co_await quitGracefully();
    _promptOpen = false;
    co_return;
  }
  // A close asked for from the task bar while the window is minimised or hidden: the prompt is
  // drawn in the window, so the window comes up first.
  if (_window->isMinimized() || !_window->isVisible()) showWindow();
  QString result;
  try {
    auto* dialog = new HvDialog(_window, ShellWording::closePromptTitle(), 420);
    dialog->setObjectName(QStringLiteral("closePrompt"));
    auto* text = new QLabel(ShellWording::closePromptText(), dialog->card());
    text->setWordWrap(true);
    text->setFont(HalvorenTheme::font(14));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
    dialog->body()->addWidget(text);
    dialog->addAction(ShellWording::cancel(), QStringLiteral("cancel"));
    dialog->addAction(ShellWording::quitApp(), QStringLiteral("quit"), "danger");
    dialog->open();
    result = co_await nextSignal(dialog, &HvDialog::finished);
  } catch (...) {
    _promptOpen = false;
    throw;
  }
  _promptOpen = false;
  if (result == QLatin1String("quit")) co_await quitGracefully();
}

Task<> AppLifecycle::_quitGracefully() {
  if (_quitting) co_return;
  // Not reset afterwards: shutdown runs once, and later calls return immediately, even while the
  // first is still waiting for the host to stop.
  _quitting = true;
  try {
    _context.viewerDesk().closeAll();
  } catch (const std::exception& e) {
    // A failing step is logged and passed over, so one error does not keep the application from
    // exiting.
    qDebug().noquote() << "[lifecycle] closing viewer tabs failed:" << e.what();
  }
  emit quitStep(QStringLiteral("desk_closed"));
  // agentHost() creates the host on first use; the check avoids making one just to stop it.
  if (_context.hasAgentHost()) {
    try {
      co_await _context.agentHost().stop();
    } catch (const std::exception& e) {
      qDebug().noquote() << "[lifecycle] stopping the host failed:" << e.what();
    }
  }
  emit quitStep(QStringLiteral("agent_stopped"));
  if (_trayCreated) {
    try {
      _tray.remove();
    } catch (const std::exception& e) {
      qDebug().noquote() << "[tray] remove failed:" << e.what();
    }
  }
  _trayCreated = false;
  emit quitStep(QStringLiteral("tray_removed"));
  if (_window) {
    // Turned off before close(), so that this close is not intercepted like one from the user.
    _window->setCloseInterception(false);
    _window->close();
    // Deletion waits for the event loop, so the window is not destroyed under code of its own that
    // may still be running.
    _window->deleteLater();
  }
  emit quitStep(QStringLiteral("window_closed"));
  emit quitStep(QStringLiteral("exit"));
  _exit(0);
}

void AppLifecycle::showWindow() {
  if (!_window) return;
  // show() alone leaves a minimized window minimized.
  if (_window->isMinimized()) _window->showNormal();
  _window->show();
  _window->raise();
  _window->activateWindow();
}

void AppLifecycle::onForeground() {
  // Coming to the foreground must not create a host that nobody has asked for yet.
  if (!_context.hasAgentHost()) return;
  spawn(_tasks, _context.agentHost().onAppForeground(), "[lifecycle] foreground");
}

}  // namespace halvoren::ui
