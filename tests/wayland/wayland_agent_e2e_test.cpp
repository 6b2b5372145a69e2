// One real session end to end on a headless GNOME Wayland session: a viewer-side WebrtcSession
// rings a real AgentHost through the real halvoren-cloud; the host captures and injects through
// the compositor's remote-desktop session. The viewer must decode a Wayland client's window,
// see its pointer move land (drawn into the picture by the compositor) and type into the
// client's text field.
#include "agent/agent_host_support.h"
#include "headless_gnome_stack.h"
#include "picture_probe.h"

#include "core/async/task_scope.h"
#include "core/protocol/message_types.h"
#include "platform/linux/mutter_remote_desktop_session.h"
#include "platform/linux/remote_desktop_capturer.h"
#include "platform/linux/remote_desktop_input_injector.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/session/webrtc_session.h"
#include "support/missing_prerequisite.h"

#include <QPointer>
#include <QProcess>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

struct CloudViewer {
  explicit CloudViewer(CloudAccount& account) : protocol(account) {}

  void attach(WebrtcSession* s, TaskScope& scope) {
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
};

TEST(WaylandAgentEndToEnd, ViewerSeesAWaylandClientPointsAndTypesIntoIt) {
  if (const QString missing = HeadlessGnomeStack::missingProgram(); !missing.isEmpty())
    HALVOREN_SKIP_UNLESS_CI(("not installed: " + missing).toStdString());
  HeadlessGnomeStack stack({QSize(1280, 720)});
  ASSERT_TRUE(stack.ok()) << stack.error().toStdString();

  // The known picture: a dialog with a text field, which prints what it holds on Enter.
  QProcess client;
  client.setProcessEnvironment(stack.clientEnvironment());
  client.start(QStringLiteral("zenity"), {QStringLiteral("--entry"), QStringLiteral("--text=halvoren")});
  if (!client.waitForStarted(5000)) HALVOREN_SKIP_UNLESS_CI("zenity cannot run");

  QTemporaryDir data;
  CloudServiceProcess cloud(data.path());
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
  CloudAccount hostAccount(cloud.baseUrl());
  runSync(hostAccount.auth->registerAccount("wayland-host@example.com", "wayland-pass-1"), kAgentWatchdog);

  QString error;
  // Drawn into the picture, so the viewer can see where the pointer went.
  auto remote = MutterRemoteDesktopSession::open(MutterCursorMode::embedded, &error);
  ASSERT_TRUE(remote) << error.toStdString();
  HostInputService input(std::make_unique<RemoteDesktopInputInjector>(remote));
  RemoteDesktopCapturer capturer(remote);
  rtc::GstPeerConnectionFactory peerConnections;
  AgentHostServices services{hostAccount.config,   *hostAccount.prefs,   *hostAccount.local,
                             *hostAccount.devices, *hostAccount.runtime, input,
                             peerConnections,      systemClock(),        &capturer};
  services.builtInStunUrls = {};
  AgentHost host(std::move(services));
  runSync(host.start(), kAgentWatchdog);
  ASSERT_EQ(host.state().phase, AgentHostPhase::reachable);

  CloudAccount viewerAccount(cloud.baseUrl());
  runSync(viewerAccount.auth->login("wayland-host@example.com", "wayland-pass-1"), kAgentWatchdog);
  CloudViewer viewer(viewerAccount);
  runSync(viewer.protocol.signal.connect("viewer"), kAgentWatchdog);
  const QString sessionId = ringHost(*viewerAccount.sessions, host.state());

  TaskScope scope;
  WebrtcSessionServices viewerServices{peerConnections, systemClock(), nullptr};
  viewerServices.builtInStunUrls = {};
  WebrtcSession session(QVariantList{}, WebrtcRole::viewer, sessionId, viewer.protocol.signal,
                        viewerServices);
  viewer.attach(&session, scope);
  runSync(session.init(), kAgentWatchdog);
  ASSERT_TRUE(pumpUntil([&] { return host.currentSessionId() == sessionId; }));
  QJsonObject ready{{"type", signal_type::viewerReady}, {"sessionId", sessionId}};
  viewer.protocol.signal.sendMessage(ready);

  // The monitor at its own size, with the client's window on it.
  std::optional<QRect> window;
  ASSERT_TRUE(pumpUntil([&] {
    auto f = session.remoteRenderer().lastFrame();
    if (!f || f->width != 1280 || f->height != 720) return false;
    window = lightBox(*f);
    return window && window->width() > 100 && window->height() > 80;
  })) << "last size "
      << session.remoteRenderer().frameWidth() << "x" << session.remoteRenderer().frameHeight();
  ASSERT_TRUE(pumpUntil([&] {
    return session.inputChannel() && session.inputChannel()->readyState() == rtc::DataChannelState::Open;
  }));
  EXPECT_EQ(host.state().phase, AgentHostPhase::inSession);

  // A move away from the window shows the pointer there; only the area right of the window is
  // looked at.
  const QRect beside(window->right() + 8, 0, 1280 - window->right() - 8, 720);
  session.sendInput(QJsonObject{{"type", control_type::mouseMove}, {"x", 0.75}, {"y", 0.75}});
  ASSERT_TRUE(pumpUntil([&] {
    auto f = session.remoteRenderer().lastFrame();
    return f && pointerAt(*f, QPoint(960, 540), beside);
  })) << "the pointer never showed at 960,540";

  // Click into the dialog and type; Enter makes it print the text and end.
  const QPoint centre = window->center();
  session.sendInput(
      QJsonObject{{"type", control_type::mouseMove}, {"x", centre.x() / 1280.0}, {"y", centre.y() / 720.0}});
  session.sendInput(QJsonObject{{"type", control_type::mouseButton}, {"action", "down"}, {"button", "left"}});
  session.sendInput(QJsonObject{{"type", control_type::mouseButton}, {"action", "up"}, {"button", "left"}});
  session.sendInput(QJsonObject{{"type", control_type::text}, {"text", "Wayland 7"}});
  session.sendInput(QJsonObject{{"type", control_type::key}, {"keyCode", 0x0D}, {"down", true}});
  session.sendInput(QJsonObject{{"type", control_type::key}, {"keyCode", 0x0D}, {"down", false}});
  ASSERT_TRUE(pumpUntil([&] { return client.state() == QProcess::NotRunning; }))
      << "the dialog never got Enter";
  EXPECT_EQ(QString::fromUtf8(client.readAllStandardOutput()).trimmed(), QStringLiteral("Wayland 7"));

  QJsonObject hangup{{"type", signal_type::hangup}, {"sessionId", sessionId}};
  viewer.protocol.signal.sendMessage(hangup);
  ASSERT_TRUE(pumpUntil([&] { return host.state().phase == AgentHostPhase::reachable; }));
  runSync(session.dispose(), kAgentWatchdog);
  runSync(host.stop(), kAgentWatchdog);
  scope.cancelAll();
}

}  // namespace
}  // namespace halvoren::test
