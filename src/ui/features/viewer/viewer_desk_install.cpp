#include "ui/features/viewer/viewer_desk_install.h"

#include "platform/ime_lock.h"
#include "platform/plugin_registry.h"
#include "rtc/peer_connection_factory.h"
#include "services/service_container.h"
#include "services/viewer/host_ime.h"
#include "services/viewer/viewer_desk.h"
#include "ui/app/app_context.h"
#include "ui/app/halvoren_app.h"
#include "ui/app/router.h"
#include "ui/features/viewer/viewer_app_wiring.h"
#include "ui/features/viewer/viewer_desk_overlay.h"
#include "ui/features/viewer/viewer_route_gate.h"
#include "wording/viewer_wording.h"

#include <QCoreApplication>
#include <QDebug>

#include <memory>

namespace halvoren::ui {
namespace {

// Without a registered lock the keys still go out; composed input may get in their way.
class NoImeLock final : public ImeLock {
 public:
  void disable() override {}
  void restore() override {}
};

// Parented to the application object, which must therefore exist already and deletes this one.
// Members are destroyed in reverse order, so ime goes before the imeLock it was built on.
class ViewerBackends : public QObject {
 public:
  explicit ViewerBackends(PluginRegistry& plugins) : QObject(QCoreApplication::instance()) {
    peerConnections = plugins.create<rtc::PeerConnectionFactory>("viewer-rtc");
    imeLock = plugins.create<ImeLock>("ime");
    if (!imeLock) imeLock = std::make_unique<NoImeLock>();
    ime = std::make_unique<HostIme>(*imeLock);
  }
  std::unique_ptr<rtc::PeerConnectionFactory> peerConnections;
  std::unique_ptr<ImeLock> imeLock;
  std::unique_ptr<HostIme> ime;
};

}  // namespace

void installViewerDesk(HalvorenApp& window, Router& router, AppContext& context) {
  ServiceContainer& services = context.services();
  ViewerDesk& desk = context.viewerDesk();
  router.setScreen(QStringLiteral("/viewer"), [&desk, &router](const RouteArgs& args) -> QWidget* {
    const QVariantMap extra = Router::viewerArgs(args.extra);
    auto text = [&extra](const char* key) -> std::optional<QString> {
      const QString k = QString::fromLatin1(key);
      return extra.contains(k) ? std::optional<QString>(extra.value(k).toString()) : std::nullopt;
    };
    ViewerRouteArgs gateArgs{text("deviceId"), text("deviceCode"),
                             extra.value(QStringLiteral("password")).toString(), text("title")};
    return new ViewerRouteGate(desk, gateArgs, [&router](const QString& path) { router.go(path); });
  });

  auto* backends = new ViewerBackends(services.plugins());
  if (!backends->peerConnections) {
    qDebug().noquote() << "[viewer] no WebRTC backend: the desk cannot connect";
    desk.setUnavailable(true);
    return;
  }
  window.setDeskOverlay(
      new ViewerDeskOverlay(desk, viewerHubEnvFor(services, *backends->peerConnections, *backends->ime)));
}

}  // namespace halvoren::ui
