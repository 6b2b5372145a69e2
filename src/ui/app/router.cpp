/*
 * Holds the route table and the current location, and announces each navigation through
 * locationChanged. go() applies the redirect rule until the target stops changing, then stores the
 * location and its arguments before emitting. refresh() puts the current location through the same
 * rule and navigates only if the answer differs.
 */
#include "ui/app/router.h"

#include <QDebug>

namespace halvoren::ui {

namespace {
const QString kLogin = QStringLiteral("/login");
const QString kHome = QStringLiteral("/");
}  // namespace

Router::Router(std::function<bool()> signedIn, QObject* parent)
    : QObject(parent), _signedIn(std::move(signedIn)) {}

void Router::declareStandardRoutes() {
  declareRoute(kLogin, false);
  declareRoute(kHome, true);
  declareRoute(QStringLiteral("/history"), true);
  declareRoute(QStringLiteral("/settings"), true);
  declareRoute(QStringLiteral("/viewer"), false);
}

void Router::declareRoute(const QString& path, bool inShell) {
  // The first declaration of a path wins. Adding a route may move the vector's elements, so
  // pointers from route() do not survive later declarations.
  if (route(path)) return;
  _routes.push_back(Route{path, inShell, {}});
}

bool Router::setScreen(const QString& path, ScreenFactory factory) {
  for (Route& r : _routes) {
    if (r.path == path) {
      r.screen = std::move(factory);
      return true;
    }
  }
  return false;
}

const Router::Route* Router::route(const QString& path) const {
  for (const Route& r : _routes)
    if (r.path == path) return &r;
  return nullptr;
}

QString Router::redirect(const QString& location, bool signedIn) {
  if (!signedIn && location != kLogin) return kLogin;
  if (signedIn && location == kLogin) return kHome;
  return location;
}

QVariantMap Router::viewerArgs(const QVariantMap& extra) {
  QVariantMap out;
  for (const char* key : {"deviceId", "deviceCode", "title"}) {
    const QString k = QString::fromLatin1(key);
    if (extra.contains(k) && !extra.value(k).isNull()) out.insert(k, extra.value(k).toString());
  }
  // Unlike the keys above, the password is inserted even when it was not given, so the viewer
  // finds the key each time.
  out.insert(QStringLiteral("password"), extra.value(QStringLiteral("password")).toString());
  return out;
}

void Router::go(const QString& path, const QVariantMap& extra) {
  QString target = path;
  int hops = 0;
  // Signed out, "/history" becomes "/login" in one hop and the second pass leaves it unchanged,
  // which ends the loop. Past kMaxRedirects the location stays as it was.
  for (;;) {
    const QString next = redirect(target, _signedIn());
    if (next == target) break;
    if (++hops > kMaxRedirects) {
      qWarning().noquote() << "[router] too many redirects from" << path;
      return;
    }
    target = next;
  }
  _location = target;
  // Arguments belong to the path that was asked for, so a redirected target gets an empty map.
  _extra = target == QStringLiteral("/viewer") ? viewerArgs(extra) : (target == path ? extra : QVariantMap());
  emit locationChanged(_location, _extra);
}

void Router::refresh() {
  const QString next = redirect(_location, _signedIn());
  if (next != _location) go(next);
}

}  // namespace halvoren::ui
