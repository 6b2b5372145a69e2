#include "ui/features/viewer/viewer_app_wiring.h"

#include "core/local_prefs.h"
#include "platform/desktop_capturer.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/cloud/signal_client.h"
#include "services/service_container.h"
#include "services/session/clipboard_sync.h"
#include "services/session/ice_server_list.h"
#include "services/session/screen_share.h"
#include "services/session/webrtc_session.h"
#include "services/viewer/host_ime.h"
#include "ui/features/viewer/viewer_screen_controller.h"

#include <QDebug>

namespace halvoren {
namespace {

// A viewer's session asks the host for its screens through the screen-share companion, which
// is written around a capturer; the viewer never captures, so it gets one with nothing to give.
class NoLocalCapture final : public DesktopCapturer {
 public:
  std::vector<DesktopSourceInfo> listSources() override { return {}; }
  std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints&, CaptureFrameSink*) override {
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<WebrtcSession> createViewerSession(ServiceContainer& services,
                                                   rtc::PeerConnectionFactory& peerConnections,
                                                   DesktopCapturer& noCapture, QVariantList ice,
                                                   QString sessionId, SignalSender& signal) {
  WebrtcSessionServices sessionServices{peerConnections, services.clock()};
  sessionServices.builtInStunUrls = builtInStunUrlsFor(services.localPrefs());
  sessionServices.companions.screenShare = [&noCapture](SessionContext& s) {
    return std::make_unique<ScreenShare>(s, noCapture);
  };
  if (ClipboardBridge* clipboard = services.clipboardBridge()) {
    sessionServices.companions.clipboard = [clipboard, &services](SessionContext& s) {
      ClipboardSyncOptions options;
      // Read at every poll, so the settings switch applies to sessions already open.
      options.autoSync = [&services] {
        try {
          return services.localPrefs().getClipboardAutoSync();
        } catch (const std::exception&) {
          return true;
        }
      };
      return std::make_unique<ClipboardSync>(s, *clipboard, options);
    };
  }
  return std::make_unique<WebrtcSession>(ice, WebrtcRole::viewer, sessionId, signal, sessionServices);
}

ViewerHubEnv viewerHubEnvFor(ServiceContainer& services, rtc::PeerConnectionFactory& peerConnections,
                             HostIme& ime) {
  ViewerHubEnv env;
  auto noCapture = std::make_shared<NoLocalCapture>();
  env.createController = [&services, &peerConnections, &ime, noCapture](ViewerConnectionInputs inputs) {
    ViewerConnectionServices viewerServices{services.sessionApi(), ime, services.clock()};
    viewerServices.createSession = [&services, &peerConnections, noCapture](
                                       QVariantList ice, QString sessionId, SignalSender& signal) {
      return createViewerSession(services, peerConnections, *noCapture, std::move(ice), std::move(sessionId),
                                 signal);
    };
    viewerServices.rememberRemote = [&services](const QString& deviceCode, const QString& password) {
      try {
        services.localPrefs().rememberRemote(deviceCode, password);
      } catch (const std::exception& e) {
        qDebug().noquote() << "[viewer] remote not remembered:" << e.what();
      }
    };
    viewerServices.wantsSound = [&services] { return services.localPrefs().getPlaySound(); };
    auto signal = std::make_unique<SignalClient>(services.config(), services.cloudPrefs(), services.clock());
    auto* connection = new ViewerConnection(std::move(inputs), std::move(signal), viewerServices);
    return new ConnectionScreenController(connection);
  };
  env.screenEnv.prefs = &services.localPrefs();
  env.screenEnv.addCaptureView = [&ime](QObject* view) { ime.addCaptureView(view); };
  env.recentRemotes = [&services] { return services.localPrefs().getRecentRemotes(); };
  return env;
}

}  // namespace halvoren
