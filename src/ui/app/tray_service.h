#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

namespace halvoren::ui {

struct TrayMenuItem {
  QString key;  // empty for a separator
  QString label;
  bool separator = false;
  bool disabled = false;
};

// The system tray as the lifecycle needs it. Each setter throws std::runtime_error when the
// tray cannot take it (no tray host on this desktop, say). The signals come from the loop, after
// the toolkit has finished with the click, so a listener may remove the tray. Loop thread only.
class TrayService : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~TrayService() override = default;

  virtual void setIcon(const QIcon& icon) = 0;
  virtual void setToolTip(const QString& text) = 0;
  virtual void setMenu(const QList<TrayMenuItem>& items) = 0;
  virtual void popUpMenu() = 0;
  virtual void remove() = 0;

 signals:
  void leftPressed();
  void rightPressed();
  void menuItemChosen(const QString& key);
};

}  // namespace halvoren::ui
