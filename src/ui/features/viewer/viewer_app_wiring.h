#pragma once

#include "ui/features/viewer/viewer_hub.h"

#include <QString>
#include <QVariantList>

#include <memory>

namespace halvoren {

class DesktopCapturer;
class HostIme;
class ServiceContainer;
class SignalSender;
class WebrtcSession;
namespace rtc {
class PeerConnectionFactory;
}

// The viewer-role session of one tab: screen choice through `noCapture` (a viewer captures
// nothing of its own; it must outlive the session), the system clipboard when there is one,
// and the public STUN servers as the stored setting allows.
std::unique_ptr<WebrtcSession> createViewerSession(ServiceContainer& services,
                                                   rtc::PeerConnectionFactory& peerConnections,
                                                   DesktopCapturer& noCapture, QVariantList ice,
                                                   QString sessionId, SignalSender& signal);

// The desk's wiring in the application: every tab gets a ViewerConnection with its own signal
// client and viewer-role sessions (screen choice, files, clipboard), remembers the remotes that
// connected, and lists screenshots in the preferences. services, peerConnections and ime must
// outlive every screen.
ViewerHubEnv viewerHubEnvFor(ServiceContainer& services, rtc::PeerConnectionFactory& peerConnections,
                             HostIme& ime);

}  // namespace halvoren
