#include "services/host/agent_host_services.h"

#include "services/cloud/local_cloud_prefs.h"
#include "services/host/lan_agent_server_link.h"
#include "services/service_container.h"

namespace halvoren {

AgentHostServices AgentHostServices::fromContainer(ServiceContainer& c,
                                                   rtc::PeerConnectionFactory& peerConnections,
                                                   bool localNetwork) {
  std::unique_ptr<AgentLanServer> lan;
  std::function<std::unique_ptr<AgentPortMapper>()> portMapper;
  if (localNetwork) {
    Clock& clock = c.clock();
    lan = std::make_unique<LanAgentServerLink>(clock);
    portMapper = [&clock]() -> std::unique_ptr<AgentPortMapper> {
      return std::make_unique<UpnpPortMapperLink>(clock);
    };
  }
  AgentHostServices services{
      c.config(),          c.cloudPrefs(),       c.localPrefs(),       c.deviceService(),
      c.runtimeService(),  c.hostInputService(), peerConnections,      c.clock(),
      c.desktopCapturer(), std::move(lan),       std::move(portMapper)};
  services.clipboard = c.clipboardBridge();
  // Created with the host, so ramps a crashed run left dark are put back at start.
  services.privacyScreen = c.privacyScreen();
  return services;
}

}  // namespace halvoren
