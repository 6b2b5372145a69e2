#pragma once

// A real host for viewer tests and benchmarks: a private X server, the real halvoren-cloud on
// loopback, an AgentHost capturing that display and injecting through XTest, with its LAN
// server on loopback and ports of its own. The viewer side signs in to the same account, the
// owner reaching their own machine, and opens ViewerConnections by code or by LAN address.
#include "core/async/run_sync.h"
#include "core/local_prefs.h"
#include "platform/linux/x11_desktop_capturer.h"
#include "platform/linux/x11_input_injector.h"
#include "platform/linux/x11_privacy_screen.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/cloud/auth_service.h"
#include "services/cloud/device_service.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/cloud/runtime_service.h"
#include "services/cloud/session_api.h"
#include "services/host/agent_host.h"
#include "services/host/host_input_service.h"
#include "services/host/lan_agent_server_link.h"
#include "services/lan/lan_link.h"
#include "services/session/webrtc_session.h"
#include "services/viewer/host_ime.h"
#include "services/viewer/viewer_connection.h"
#include "support/cloud_account.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/memory_secret_store.h"
#include "support/xvfb_display.h"
#include "wording/agent_wording.h"

#include "fake_ime_lock.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

namespace halvoren::test {

inline constexpr Ms kRigWatchdog{15000};

// One machine's stored values and cloud clients.
using RigAccount = CloudAccount;

class AgentHostRig {
 public:
  static constexpr int kScreenWidth = 800;
  static constexpr int kScreenHeight = 600;

  AgentHostRig() = default;
  AgentHostRig(const AgentHostRig&) = delete;
  AgentHostRig& operator=(const AgentHostRig&) = delete;
  ~AgentHostRig() {
    // The host goes before the injector and capturer it uses.
    if (host) runSync(host->stop(), kRigWatchdog);
    host.reset();
  }

  // Everything up to a host online on the cloud and serving on the LAN; the error says why not.
  bool start(const QString& email) {
    if (!display.start(kScreenWidth, kScreenHeight)) return fail("Xvfb: " + display.error());
    cloud = std::make_unique<CloudServiceProcess>(dataDir.path());
    if (!cloud->start()) return fail("halvoren-cloud: " + cloud->output());
    hostAccount = std::make_unique<RigAccount>(cloud->baseUrl());
    AuthService hostAuth(hostAccount->config, *hostAccount->client, *hostAccount->prefs);
    runSync(hostAuth.registerAccount(email, "rig-pass-1"), kRigWatchdog);

    auto injector = X11InputInjector::open(display.displayName());
    if (!injector) return fail("no XTest injector on " + display.displayName());
    _input = std::make_unique<HostInputService>(std::move(injector));
    _capturer = std::make_unique<X11DesktopCapturer>(display.displayName());
    AgentHostServices services{hostAccount->config,
                               *hostAccount->prefs,
                               *hostAccount->local,
                               *hostAccount->devices,
                               *hostAccount->runtime,
                               *_input,
                               factory,
                               systemClock(),
                               _capturer.get()};
    services.builtInStunUrls = {};
    // The host's screens really go dark on its display while a viewer asks for privacy.
    _privacy =
        X11PrivacyScreen::open(dataDir.filePath(QStringLiteral("privacy-gamma.json")), display.displayName());
    if (!_privacy) return fail("no RandR gamma on " + display.displayName());
    services.privacyScreen = _privacy.get();
    auto lan =
        std::make_unique<LanAgentServerLink>(systemClock(), LanAgentService::Ports{0, 0}, loopbackLinks);
    lanLink = lan.get();
    services.lan = std::move(lan);
    // Only a window on the host's own session: what the viewer told it shows there.
    services.companions.linkHealth = [this](SessionContext& s) -> std::unique_ptr<LinkHealthHook> {
      hostSession = dynamic_cast<WebrtcSession*>(&s);
      return nullptr;
    };
    host = std::make_unique<AgentHost>(std::move(services));
    runSync(host->start(), kRigWatchdog);
    if (!host->state().online)
      return fail("host not online: " + AgentWording::statusLine(host->state().status));
    if (!pumpUntil([this] { return lanLink->service().isServing(); })) return fail("LAN server not serving");

    viewerAccount = std::make_unique<RigAccount>(cloud->baseUrl());
    AuthService viewerAuth(viewerAccount->config, *viewerAccount->client, *viewerAccount->prefs);
    runSync(viewerAuth.login(email, "rig-pass-1"), kRigWatchdog);
    return true;
  }

  QString deviceCode() const { return host->state().deviceCode.value_or(QString()); }
  QString devicePassword() const { return host->state().devicePassword.value_or(QString()); }
  quint16 lanPort() const { return lanLink->service().signalPort(); }

  // A viewer tab on the viewer account: by device code over the cloud, or by a dotted address
  // over the LAN (then `sessions` may name another service, to show it is never called).
  std::unique_ptr<ViewerConnection> openViewer(ViewerConnectionInputs inputs,
                                               SessionApi* sessions = nullptr) {
    const bool lan = ViewerConnection::isLanAddress(inputs.deviceCode);
    ViewerConnectionServices services{sessions ? *sessions : *viewerAccount->sessions, ime};
    services.createSession = [this](QVariantList ice, QString id, SignalSender& signal) {
      WebrtcSessionServices s{factory, systemClock()};
      s.builtInStunUrls = {};  // loopback only
      return std::make_unique<WebrtcSession>(ice, WebrtcRole::viewer, id, signal, s);
    };
    services.rememberRemote = [this](const QString& c, const QString& p) {
      viewerAccount->local->rememberRemote(c, p);
    };
    auto signal = lan ? std::make_unique<SignalClient>(viewerAccount->config, *viewerAccount->prefs,
                                                       systemClock(), lanPort())
                      : std::make_unique<SignalClient>(viewerAccount->config, *viewerAccount->prefs);
    lastViewerSignal = signal.get();
    return std::make_unique<ViewerConnection>(std::move(inputs), std::move(signal), services);
  }

  // Where the host's pointer is, from the host's own display.
  QString pointer() { return display.run("xdotool", {"getmouselocation", "--shell"}); }

  XvfbDisplay display;
  QTemporaryDir dataDir;
  std::unique_ptr<CloudServiceProcess> cloud;
  std::unique_ptr<RigAccount> hostAccount;
  std::unique_ptr<RigAccount> viewerAccount;
  rtc::GstPeerConnectionFactory factory;
  FakeImeLock imeBackend;
  HostIme ime{imeBackend, [] {}};
  std::unique_ptr<AgentHost> host;
  LanAgentServerLink* lanLink = nullptr;
  QPointer<WebrtcSession> hostSession;
  // The signal client of the viewer opened last; owned by its connection.
  SignalClient* lastViewerSignal = nullptr;
  QString error;

 private:
  bool fail(const QString& why) {
    error = why;
    return false;
  }
  // The loopback interface alone, so no discovery datagram leaves the machine.
  static QList<LanLink> loopbackLinks() {
    return {LanLink{QNetworkInterface::interfaceFromName(QStringLiteral("lo")), QHostAddress::LocalHost,
                    QHostAddress(QStringLiteral("127.255.255.255")), true}};
  }

  std::unique_ptr<HostInputService> _input;
  std::unique_ptr<X11DesktopCapturer> _capturer;
  std::unique_ptr<X11PrivacyScreen> _privacy;
};

}  // namespace halvoren::test
