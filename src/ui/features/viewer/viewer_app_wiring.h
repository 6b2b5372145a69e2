#pragma once

#include "ui/features/viewer/viewer_hub.h"

namespace halvoren {

class HostIme;
class ServiceContainer;
namespace rtc {
class PeerConnectionFactory;
}

// The desk's wiring in the application: every tab gets a ViewerConnection with its own signal
// client and viewer-role sessions (screen choice, files, clipboard), remembers the remotes that
// connected, and lists screenshots in the preferences. services, peerConnections and ime must
// outlive every screen.
ViewerHubEnv viewerHubEnvFor(ServiceContainer& services, rtc::PeerConnectionFactory& peerConnections,
                             HostIme& ime);

}  // namespace halvoren
