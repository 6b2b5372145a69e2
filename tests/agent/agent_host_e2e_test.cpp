// One real session end to end: a viewer-side WebrtcSession rings a real AgentHost through the
// real halvoren-cloud; the host captures its Xvfb display and injects through XTest. The viewer
// must decode the host's screen and its pointer move must land on the host's display.
#include "agent_host_support.h"

#include "core/async/task_scope.h"
#include "core/protocol/message_types.h"
#include "platform/linux/x11_desktop_capturer.h"
#include "platform/linux/x11_input_injector.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/session/webrtc_session.h"
#include "support/xvfb_display.h"
#include "wording/agent_wording.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// The viewer's half: its session, fed with what the cloud relays to it.
struct CloudViewer {
  explicit CloudViewer(CloudAccount& account) : protocol(account) {}

  void attach(WebrtcSession* s, TaskScope& scope) {
    session = s;
    QPointer<WebrtcSession> target = s;
    forward = makeSignalHandler([target, &scope](const QJsonObject& m) {
      const QString type = m.value("type").toString();
      if (!target || (type != signal_type::offer && type != signal_type::iceCandidate)) return;
      spawn(scope, target->handleRemoteSignal(m.toVariantMap()), "[test] viewer remote signal");
    });
    protocol.signal.addHandler(forward);
  }

  ProtocolViewer protocol;
  SignalHandler forward;
  WebrtcSession* session = nullptr;
};

TEST(AgentHostEndToEnd, ViewerSeesTheHostScreenAndMovesItsPointer) {
  XvfbDisplay x;
  ASSERT_TRUE(x.start(800, 600)) << x.error().toStdString();
  QTemporaryDir data;
  CloudServiceProcess cloud(data.path());
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();

  CloudAccount hostAccount(cloud.baseUrl());
  runSync(hostAccount.auth->registerAccount("e2e-host@example.com", "e2e-pass-1"), kAgentWatchdog);
  auto injector = X11InputInjector::open(x.displayName());
  ASSERT_TRUE(injector);
  HostInputService input(std::move(injector));
  X11DesktopCapturer capturer(x.displayName());
  rtc::GstPeerConnectionFactory peerConnections;
  AgentHostServices services{hostAccount.config,   *hostAccount.prefs,   *hostAccount.local,
                             *hostAccount.devices, *hostAccount.runtime, input,
                             peerConnections,      systemClock(),        &capturer};
  services.builtInStunUrls = {};
  AgentHost host(std::move(services));
  runSync(host.start(), kAgentWatchdog);
  ASSERT_EQ(host.state().phase, AgentHostPhase::reachable);

  // The viewer signs in to the same account, as the owner reaching their own machine.
  CloudAccount viewerAccount(cloud.baseUrl());
  runSync(viewerAccount.auth->login("e2e-host@example.com", "e2e-pass-1"), kAgentWatchdog);
  CloudViewer viewer(viewerAccount);
  runSync(viewer.protocol.signal.connect("viewer"), kAgentWatchdog);
  SessionStartResult started;
  started.sessionId = ringHost(*viewerAccount.sessions, host.state());

  TaskScope scope;
  WebrtcSessionServices viewerServices{peerConnections, systemClock(), nullptr};
  viewerServices.builtInStunUrls = {};
  WebrtcSession session(QVariantList{}, WebrtcRole::viewer, started.sessionId, viewer.protocol.signal,
                        viewerServices);
  viewer.attach(&session, scope);
  runSync(session.init(), kAgentWatchdog);
  ASSERT_TRUE(pumpUntil([&] { return host.currentSessionId() == started.sessionId; }));
  QJsonObject ready{{"type", signal_type::viewerReady}, {"sessionId", started.sessionId}};
  viewer.protocol.signal.sendMessage(ready);

  // The host's screen, decoded at its own size.
  ASSERT_TRUE(pumpUntil([&] {
    auto f = session.remoteRenderer().lastFrame();
    return f && f->width == 800 && f->height == 600;
  })) << "last size "
      << session.remoteRenderer().frameWidth() << "x" << session.remoteRenderer().frameHeight();
  ASSERT_TRUE(pumpUntil([&] {
    return session.inputChannel() && session.inputChannel()->readyState() == rtc::DataChannelState::Open;
  }));
  EXPECT_EQ(host.state().phase, AgentHostPhase::inSession);

  // A pointer move from the viewer lands on the host's display.
  session.sendInput(QJsonObject{{"type", control_type::mouseMove}, {"x", 0.25}, {"y", 0.5}});
  QString location;
  ASSERT_TRUE(pumpUntil([&] {
    location = x.run("xdotool", {"getmouselocation", "--shell"});
    return location.contains("X=200") && location.contains("Y=300");
  })) << location.toStdString();

  // The viewer leaves; the host is reachable again.
  QJsonObject hangup{{"type", signal_type::hangup}, {"sessionId", started.sessionId}};
  viewer.protocol.signal.sendMessage(hangup);
  ASSERT_TRUE(pumpUntil([&] { return host.state().phase == AgentHostPhase::reachable; }));
  runSync(session.dispose(), kAgentWatchdog);
  runSync(host.stop(), kAgentWatchdog);
  EXPECT_EQ(host.state().phase, AgentHostPhase::offline);
  scope.cancelAll();
}

}  // namespace
}  // namespace halvoren::test
