#pragma once

#include "ui/app/tray_service.h"

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace halvoren::ui {

// The tray through Qt's system tray icon (StatusNotifierItem or the XEmbed tray on Linux).
class QtTrayService final : public TrayService {
  Q_OBJECT
 public:
  explicit QtTrayService(QObject* parent = nullptr);
  ~QtTrayService() override;

  void setIcon(const QIcon& icon) override;
  void setToolTip(const QString& text) override;
  void setMenu(const QList<TrayMenuItem>& items) override;
  void popUpMenu() override;
  void remove() override;

 private:
  void ensureIcon();

  std::unique_ptr<QSystemTrayIcon> _icon;
  std::unique_ptr<QMenu> _menu;
};

}  // namespace halvoren::ui
