#include "ui/app/app_context.h"

#include "platform/launch_at_login.h"
#include "platform/plugin_registry.h"
#include "rtc/peer_connection_factory.h"
#include "services/host/agent_host.h"
#include "services/service_container.h"
#include "services/viewer/viewer_desk.h"

#include <stdexcept>

namespace halvoren::ui {

AppContext::AppContext(ServiceContainer& services) : _services(services) {}

AppContext::~AppContext() {
  // Runs before any member is destroyed, so the host is disposed while its peer-connection factory
  // still exists.
  if (_agentHost) _agentHost->dispose();
}

AuthUserNotifier& AppContext::authUser() const {
  return _services.authUser();
}

AgentHost& AppContext::agentHost() {
  if (_agentHost) return *_agentHost;
  _peerConnections = _services.plugins().create<rtc::PeerConnectionFactory>("rtc");
  if (!_peerConnections) throw std::runtime_error("no WebRTC backend in this build");
  _agentHost = std::make_unique<AgentHost>(
      AgentHostServices::fromContainer(_services, *_peerConnections, _localNetwork));
  return *_agentHost;
}

ViewerDesk& AppContext::viewerDesk() {
  if (!_viewerDesk) _viewerDesk = std::make_unique<ViewerDesk>();
  return *_viewerDesk;
}

LaunchAtLogin* AppContext::launchAtLogin() {
  // The flag tells "not tried" from "tried and found nothing", so a null result is not looked up
  // again.
  if (!_launchAtLoginTried) {
    _launchAtLoginTried = true;
    _launchAtLogin = _services.plugins().create<LaunchAtLogin>("autostart");
  }
  return _launchAtLogin.get();
}

}  // namespace halvoren::ui
