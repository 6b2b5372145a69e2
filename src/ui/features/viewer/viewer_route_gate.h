#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace halvoren {

class ViewerDesk;

// What the "/viewer" route carries.
struct ViewerRouteArgs {
  std::optional<QString> deviceId;
  std::optional<QString> deviceCode;
  QString password;
  std::optional<QString> title;
};

// The target of the "/viewer" route: once it has been drawn it opens the tab in the desk, shows
// the refusal if there is one, and goes back home, where the desk shows the new tab.
class ViewerRouteGate : public QWidget {
  Q_OBJECT
 public:
  ViewerRouteGate(ViewerDesk& desk, ViewerRouteArgs args, std::function<void(const QString& path)> go,
                  QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void openTab();

  ViewerDesk& _desk;
  ViewerRouteArgs _args;
  std::function<void(const QString&)> _go;
  bool _opened = false;
};

}  // namespace halvoren
