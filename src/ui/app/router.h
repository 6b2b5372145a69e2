#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

class QWidget;

namespace halvoren::ui {

// Where the window is and what may be shown there. The route table is declared once (paths in
// order, and whether each sits inside the shell with the side rail); the screen of a route is
// plugged in separately, so each screen area registers its own factory:
//
//   router.setScreen(QStringLiteral("/history"), [&](const RouteArgs&) { return new HistoryScreen(...); });
//
// A route without a screen shows an empty area. Every navigation and every sign-in flip passes
// the redirect rule: signed out, everything but "/login" goes to "/login"; signed in, "/login"
// goes to "/". Loop thread only.
struct RouteArgs {
  QString path;
  // "/viewer": deviceId, deviceCode, title as text when given, password as text ("" when not).
  QVariantMap extra;
};

using ScreenFactory = std::function<QWidget*(const RouteArgs&)>;

class Router : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxRedirects = 5;

  struct Route {
    QString path;
    bool inShell = false;
    ScreenFactory screen;
  };

  // signedIn is asked at the moment of each redirect.
  explicit Router(std::function<bool()> signedIn, QObject* parent = nullptr);

  // The application's table: /login, / (shell), /history (shell), /settings (shell), /viewer.
  void declareStandardRoutes();
  void declareRoute(const QString& path, bool inShell);
  // Plugs a screen into a declared route; false when the path is not declared.
  bool setScreen(const QString& path, ScreenFactory factory);
  const Route* route(const QString& path) const;
  const std::vector<Route>& routes() const { return _routes; }

  // Goes to path (after the redirect rule). The start location is "/".
  void go(const QString& path, const QVariantMap& extra = {});
  // Evaluates the redirect for the current location again (a sign-in flip).
  void refresh();
  QString location() const { return _location; }
  QVariantMap extra() const { return _extra; }

  // The redirect rule alone: the target for location, or location itself.
  static QString redirect(const QString& location, bool signedIn);
  static QVariantMap viewerArgs(const QVariantMap& extra);

 signals:
  // After each completed navigation (also when a redirect lands on the current path again).
  void locationChanged(const QString& path, const QVariantMap& extra);

 private:
  std::function<bool()> _signedIn;
  std::vector<Route> _routes;
  QString _location;
  QVariantMap _extra;
};

}  // namespace halvoren::ui
