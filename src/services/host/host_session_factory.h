#pragma once

#include "core/async/clock.h"
#include "models/viewer_allowances.h"
#include "services/host/agent_host_services.h"
#include "services/session/session_companions.h"
#include "services/session/share_quality.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

namespace halvoren {

namespace rtc {
class PeerConnectionFactory;
}

class ClipboardBridge;
class DesktopCapturer;
class HostInputService;
class LocalPrefs;
class PrivacyScreen;
class SignalSender;
class WebrtcSession;

// Builds the agent end of one session with what this host lends it: its capturer, clipboard and
// privacy screen as companions, and the viewer's allowances and sound as the stored settings say
// at each message, never more than the run allows.
class HostSessionFactory {
 public:
  explicit HostSessionFactory(const AgentHostServices& services);

  // The session sends through `relay`, which lives exactly as long as the session. Deleted from
  // the loop: the last reference may go inside a frame the session resumed.
  std::shared_ptr<WebrtcSession> make(const QString& sessionId, const QVariantList& iceServers,
                                      const ShareQuality& quality, const std::optional<QString>& sourceId,
                                      std::shared_ptr<SignalSender> relay) const;

 private:
  rtc::PeerConnectionFactory& _peerConnections;
  Clock& _clock;
  LocalPrefs& _prefs;
  HostInputService& _input;
  DesktopCapturer* _capturer;
  ClipboardBridge* _clipboard;
  PrivacyScreen* _privacyScreen;
  ViewerAllowances _allowedAtMost;
  SessionCompanionFactories _companions;
  QStringList _builtInStunUrls;
};

}  // namespace halvoren
