#include "ui/app/halvoren_app.h"

#include "services/service_container.h"
#include "ui/app/app_context.h"
#include "ui/features/settings/about_panel.h"
#include "ui/features/shell/app_shell.h"
#include "ui/features/shell/shell_hooks.h"
#include "ui/features/shell/shell_wording.h"
#include "ui/features/update/update_prompt.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_window_chrome.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace halvoren::ui {

namespace {
ShellHooks defaultHooks(AppContext& context) {
  ShellHooks hooks;
  hooks.promptUpdate = [&context](QWidget* from, bool quietIfLatest) {
    spawn(context.tasks(), promptUpdateIfAvailable(from, context.services(), quietIfLatest),
          "[update] prompt");
  };
  hooks.showAbout = [&context](QWidget* from) {
    spawn(context.tasks(), showAboutDialogHv(from, context.services()), "[about] dialog");
  };
  return hooks;
}
}  // namespace

HalvorenApp::HalvorenApp(AppContext& context, Router& router, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _router(router),
      _chrome(new HvWindowChrome(this)),
      _stack(new QWidget),
      _hooks(std::make_unique<ShellHooks>(defaultHooks(context))) {
  setObjectName(QStringLiteral("halvorenApp"));
  _stack->setObjectName(QStringLiteral("routeStack"));
  _chrome->setContent(_stack);
  // _stack is a plain QWidget without a layout, so its resize events are watched here to size the
  // screen and the overlay by hand.
  _stack->installEventFilter(this);
  connect(_chrome, &HvWindowChrome::closeRequested, this, &HalvorenApp::closeRequested);
  connect(&_router, &Router::locationChanged, this, &HalvorenApp::showLocation);
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(_chrome);
  // The router may have navigated before this window connected to it; that location would
  // otherwise stay unshown until the next navigation.
  if (!_router.location().isEmpty()) showLocation(_router.location(), _router.extra());
}

HalvorenApp::~HalvorenApp() = default;

void HalvorenApp::prepareWindow() {
  // Out of full screen, maximised or minimised first, so the size below is the one shown.
  setWindowState(Qt::WindowNoState);
  setWindowFlag(Qt::FramelessWindowHint, true);
  setWindowTitle(ShellWording::appTitle());
  setWindowIcon(HvIcons::appIconSet());
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, HalvorenTheme::background());
  setPalette(p);
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  // A small screen gets a window that fits it whole, window buttons included.
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, kWidth, kHeight);
  const QSize size = firstSize(area.size());
  setMinimumSize(size.boundedTo(QSize(kMinWidth, kMinHeight)));
  resize(size);
  move(area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2));
}

QSize HalvorenApp::firstSize(QSize available) {
  return QSize(kWidth, kHeight).boundedTo(available);
}

void HalvorenApp::showAndFocus() {
  _interceptClose = true;
  show();
  raise();
  activateWindow();
}

void HalvorenApp::setDeskOverlay(QWidget* overlay) {
  // Setting the same overlay again must return here, or the delete below would destroy the widget
  // about to be stored.
  if (_overlay == overlay) return;
  delete _overlay;
  _overlay = overlay;
  if (_overlay) {
    _overlay->setParent(_stack);
    _overlay->setGeometry(_stack->rect());
    _overlay->raise();
  }
}

void HalvorenApp::setShellHooks(const ShellHooks& hooks) {
  // Merges rather than replaces: a hook left empty in the argument keeps its present function.
  if (hooks.promptUpdate) _hooks->promptUpdate = hooks.promptUpdate;
  if (hooks.showAbout) _hooks->showAbout = hooks.showAbout;
}

const ShellHooks& HalvorenApp::shellHooks() const {
  return *_hooks;
}

void HalvorenApp::showLocation(const QString& path, const QVariantMap& extra) {
  const Router::Route* route = _router.route(path);
  // The factory runs on each navigation, even to the path already shown, so a screen's state does
  // not carry over. An unknown path or a route without a factory gives null.
  QWidget* screen = route && route->screen ? route->screen(RouteArgs{path, extra}) : nullptr;
  if (route && route->inShell) {
    if (!_shell) {
      if (_routed) _routed->deleteLater();
      _shell = new AppShell(_context, _router, *_hooks, _stack);
      _routed = _shell;
      _shell->setGeometry(_stack->rect());
      _shell->show();
    }
    _shell->setChild(screen);
    _shell->setPath(path);
  } else {
    // Leaving the shell ends it; a later shell route builds a new one.
    if (_routed) {
      _routed->hide();
      // Deleted later because the navigation may have been started from a signal of this very
      // widget; hiding takes it off the window at once.
      _routed->deleteLater();
    }
    // The QPointer would clear itself only when the deferred delete runs. Until then a shell route
    // would reuse a shell that is about to die.
    _shell = nullptr;
    _routed = screen;
    if (screen) {
      screen->setParent(_stack);
      screen->setGeometry(_stack->rect());
      screen->show();
    }
  }
  _screen = screen;
  layoutLayers();
}

void HalvorenApp::layoutLayers() {
  const QRect r = _stack->rect();
  if (_routed) _routed->setGeometry(r);
  if (_overlay) {
    _overlay->setGeometry(r);
    // A screen or shell added to _stack lands on top of its siblings, so the overlay has to be
    // raised again after each navigation.
    _overlay->raise();
  }
}

bool HalvorenApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _stack && event->type() == QEvent::Resize) layoutLayers();
  return QWidget::eventFilter(watched, event);
}

void HalvorenApp::closeEvent(QCloseEvent* event) {
  if (!_interceptClose) {
    event->accept();
    return;
  }
  event->ignore();
  emit closeRequested();
}

}  // namespace halvoren::ui
