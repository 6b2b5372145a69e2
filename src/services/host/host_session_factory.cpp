#include "services/host/host_session_factory.h"

#include "core/local_prefs.h"
#include "services/cloud/signal_sender.h"
#include "services/host/host_input_service.h"
#include "services/session/clipboard_sync.h"
#include "services/session/screen_share.h"
#include "services/session/webrtc_session.h"

namespace halvoren {

HostSessionFactory::HostSessionFactory(const AgentHostServices& s)
    : _peerConnections(s.peerConnections),
      _clock(s.clock),
      _prefs(s.prefs),
      _input(s.input),
      _capturer(s.capturer),
      _clipboard(s.clipboard),
      _privacyScreen(s.privacyScreen),
      _allowedAtMost(s.allowedAtMost),
      _companions(s.companions),
      _builtInStunUrls(s.builtInStunUrls) {}

std::shared_ptr<WebrtcSession> HostSessionFactory::make(const QString& sessionId,
                                                        const QVariantList& iceServers,
                                                        const ShareQuality& quality,
                                                        const std::optional<QString>& sourceId,
                                                        std::shared_ptr<SignalSender> relay) const {
  WebrtcSessionServices services{_peerConnections, _clock, &_input, _companions,
                                 builtInStunUrlsFor(_prefs, _builtInStunUrls)};
  services.privacyScreen = _privacyScreen;
  services.allowances = [prefs = &_prefs, most = _allowedAtMost] {
    return prefs->getViewerAllowances().within(most);
  };
  services.soundAllowed = [prefs = &_prefs] { return prefs->getShareSound(); };
  if (!services.companions.screenShare && _capturer) {
    DesktopCapturer* capturer = _capturer;
    HostInputService* permission = &_input;
    services.companions.screenShare = [capturer, permission](SessionContext& s) {
      return std::make_unique<ScreenShare>(s, *capturer, permission);
    };
  }
  if (!services.companions.clipboard && _clipboard) {
    ClipboardBridge* clipboard = _clipboard;
    services.companions.clipboard = [clipboard](SessionContext& s) {
      return std::make_unique<ClipboardSync>(s, *clipboard);
    };
  }
  WebrtcSessionOptions options;
  options.quality = quality;
  options.preferredSourceId = sourceId;
  auto* session = new WebrtcSession(iceServers, WebrtcRole::agent, sessionId, *relay, services, options);
  QObject::connect(session, &QObject::destroyed, [relay] {});
  return std::shared_ptr<WebrtcSession>(session, [](WebrtcSession* s) { s->deleteLater(); });
}

}  // namespace halvoren
