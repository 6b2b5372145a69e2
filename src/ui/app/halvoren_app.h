#pragma once

#include "ui/app/router.h"
#include "ui/features/shell/app_shell.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace halvoren::ui {

class AppContext;
class HvWindowChrome;
struct ShellHooks;

// The one main window: frameless (the window chrome stands in for the title bar), holding from
// back to front the routed screen, the viewer desk overlay, and the chrome's drag strip and
// buttons. Shell routes are shown inside one AppShell (the side rail), which lives while the
// window stays on shell routes.
//
// Closing is intercepted: a close request from the window system or the close button emits
// closeRequested() and the window stays, until setCloseInterception(false).
class HalvorenApp : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 1180;
  static constexpr int kHeight = 760;
  static constexpr int kMinWidth = 960;
  static constexpr int kMinHeight = 620;

  HalvorenApp(AppContext& context, Router& router, QWidget* parent = nullptr);
  ~HalvorenApp() override;

  // Size, minimum, background, title and frameless look, centred on the available area of the
  // screen that holds the pointer and never larger than it; a window left full screen,
  // maximised or minimised comes back normal. Not shown yet.
  void prepareWindow();
  // The first size on a screen whose available area is this large.
  static QSize firstSize(QSize available);
  // Shows and focuses the window (the ready step of start-up).
  void showAndFocus();

  // The overlay above every route (the viewer desk); the window owns it from here on.
  void setDeskOverlay(QWidget* overlay);
  QWidget* deskOverlay() const { return _overlay; }
  // What the shell's update and about entries do (the defaults log and show a small dialog).
  void setShellHooks(const ShellHooks& hooks);
  const ShellHooks& shellHooks() const;

  void setCloseInterception(bool on) { _interceptClose = on; }
  bool closeInterception() const { return _interceptClose; }

  HvWindowChrome* chrome() const { return _chrome; }
  AppShell* shell() const { return _shell; }
  // The screen of the current route (inside the shell for shell routes); nullptr when none.
  QWidget* currentScreen() const { return _screen; }

 signals:
  void closeRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showLocation(const QString& path, const QVariantMap& extra);
  void layoutLayers();

  AppContext& _context;
  Router& _router;
  HvWindowChrome* _chrome;
  QWidget* _stack;
  QPointer<QWidget> _routed;  // the shell, or a screen outside it
  QPointer<AppShell> _shell;
  QPointer<QWidget> _screen;
  QPointer<QWidget> _overlay;
  std::unique_ptr<ShellHooks> _hooks;
  bool _interceptClose = true;
};

}  // namespace halvoren::ui
