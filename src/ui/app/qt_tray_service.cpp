#include "ui/app/qt_tray_service.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include <stdexcept>

namespace halvoren::ui {

QtTrayService::QtTrayService(QObject* parent) : TrayService(parent) {}

QtTrayService::~QtTrayService() = default;

void QtTrayService::ensureIcon() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) throw std::runtime_error("no system tray on this desktop");
  if (_icon) return;
  _icon = std::make_unique<QSystemTrayIcon>();
  // Queued, like the menu's actions below: the icon's own event handling has returned before a
  // listener runs.
  connect(
      _icon.get(), &QSystemTrayIcon::activated, this,
      [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) emit leftPressed();
        if (reason == QSystemTrayIcon::Context) emit rightPressed();
      },
      Qt::QueuedConnection);
}

void QtTrayService::setIcon(const QIcon& icon) {
  ensureIcon();
  _icon->setIcon(icon);
  _icon->show();
}

void QtTrayService::setToolTip(const QString& text) {
  ensureIcon();
  _icon->setToolTip(text);
}

void QtTrayService::setMenu(const QList<TrayMenuItem>& items) {
  ensureIcon();
  auto menu = std::make_unique<QMenu>();
  for (const TrayMenuItem& item : items) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(item.label);
    action->setEnabled(!item.disabled);
    // Queued: the menu emits triggered from inside its own mouse release handler and goes on
    // using itself afterwards. "quit" removes the tray, which deletes this menu; run from there,
    // the menu wrote into its freed memory once the handler went on (heap corruption at exit).
    connect(
        action, &QAction::triggered, this, [this, key = item.key] { emit menuItemChosen(key); },
        Qt::QueuedConnection);
  }
  _icon->setContextMenu(menu.get());
  _menu = std::move(menu);
}

void QtTrayService::popUpMenu() {
  // Qt shows the context menu itself on a right click where the tray host lets it.
  if (_menu && _icon && !_menu->isVisible()) _menu->popup(QCursor::pos());
}

void QtTrayService::remove() {
  if (_icon) _icon->hide();
  _icon.reset();
  _menu.reset();
}

}  // namespace halvoren::ui
