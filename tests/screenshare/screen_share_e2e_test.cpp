// Screen sharing end to end: a real agent session capturing a two-monitor Xvfb through X11,
// a real viewer session decoding it, both on GStreamer and signalled through memory. One pair
// walks through the whole story, since setting it up is the slow part.
#include "core/async/clock.h"
#include "core/async/loop_post.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "platform/linux/x11_desktop_capturer.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/cloud/signal_sender.h"
#include "services/session/screen_share.h"
#include "services/session/webrtc_session.h"
#include "share_fakes.h"
#include "xvfb_monitors_fixture.h"

#include <QCoreApplication>
#include <QPointer>

#include "support/event_pump.h"

#include "support/memory_signal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace halvoren::test {
namespace {

// The test network has no way out: no public STUN servers, where the session has such a setting.
template <class S>
void withoutBuiltInStun(S& services) {
  // The test works only because this is a template: for a services type without the field the
  // branch is discarded instead of failing to compile.
  if constexpr (requires { services.builtInStunUrls; }) services.builtInStunUrls = {};
}

// Compares red, green and blue one by one, since lossy video coding shifts colours. A difference
// of 40 still passes: for an expected red of 0xd0 (208), anything from 168 to 248 is accepted.
bool near(quint32 rgb, quint32 expect) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((rgb >> shift) & 0xff) - int((expect >> shift) & 0xff)) > 40) return false;
  return true;
}

// Reads the middle pixel as one 32-bit value and masks off the top byte, so only the three colour
// channels reach the comparison. The frame must not be empty.
quint32 centre(const rtc::VideoFrame& f) {
  return reinterpret_cast<const quint32*>(f.row(f.height / 2))[f.width / 2] & 0xffffffu;
}

// The red channels are 0xd0 and 0x20, 176 apart, so the tolerance of 40 in near() cannot take one
// monitor for the other.
constexpr quint32 kRed = 0xd02020, kGreen = 0x20c040;

// One end of the call with what it reported. The signal is declared before the session that is
// built on it, so it is destroyed after it. The share pointer is only borrowed, because ownership
// goes to whoever called the companion factory.
struct Side {
  MemorySignal signal;
  std::unique_ptr<WebrtcSession> session;
  ScreenShare* share = nullptr;
  QStringList statuses;
  std::vector<SourceSwitchEvent> switchEvents;
  // The null checks come first because this is polled while the connection is still being set up.
  bool channelsOpen() const {
    return session->inputChannel() && session->transferChannel() &&
           session->inputChannel()->readyState() == rtc::DataChannelState::Open &&
           session->transferChannel()->readyState() == rtc::DataChannelState::Open;
  }
};

TEST(ScreenShareEndToEnd, ViewerSeesChosenMonitorListsAndSwitchesWithoutRenegotiation) {
  // The monitors differ in size as well as colour, so a frame's width alone tells which one was
  // captured.
  XvfbMonitors xvfb({{"LEFT-A", QRect(0, 0, 1280, 720)}, {"RIGHT-B", QRect(1280, 0, 1024, 768)}});
  ASSERT_TRUE(xvfb.ok()) << xvfb.error().toStdString();
  xvfb.fill(QRect(0, 0, 1280, 720), kRed);
  xvfb.fill(QRect(1280, 0, 1024, 768), kGreen);

  X11DesktopCapturer capturer(xvfb.displayName());
  rtc::GstPeerConnectionFactory factory;
  RecordingCaptureBinding injector;
  TaskScope scope;
  Side agent, viewer;
  for (auto [side, role] : {std::pair{&agent, WebrtcRole::agent}, std::pair{&viewer, WebrtcRole::viewer}}) {
    WebrtcSessionServices services{factory, systemClock(), role == WebrtcRole::agent ? &injector : nullptr};
    withoutBuiltInStun(services);
    // The init-capture copies the pointer out of the structured binding, so the callback does not
    // depend on the loop variable. The capturer is held by reference and has to outlive both
    // sessions.
    services.companions.screenShare = [side = side, &capturer](SessionContext& s) {
      auto share = std::make_unique<ScreenShare>(s, capturer);
      side->share = share.get();
      return share;
    };
    WebrtcSessionOptions options;
    // Only the agent chooses a quality and a source. It asks for the second monitor, so falling
    // back to the first one would be noticed.
    if (role == WebrtcRole::agent) {
      options.quality = presetForId(QStringLiteral("mid"));
      options.preferredSourceId = QStringLiteral("screen:1:0");
    }
    side->session = std::make_unique<WebrtcSession>(QVariantList{}, role, QStringLiteral("share-1"),
                                                    side->signal, services, options);
    QObject::connect(side->session.get(), &WebrtcSession::statusEvents,
                     [side = side](const SessionStatus& s) { side->statuses << s.text(); });
    QObject::connect(side->session.get(), &WebrtcSession::sourceSwitchEvents,
                     [side = side](const SourceSwitchEvent& e) { side->switchEvents.push_back(e); });
    side->signal.scope = &scope;
  }
  // Each signal needs the other session as its peer, so the wiring waits until both exist and is
  // done before either starts.
  agent.signal.peer = viewer.session.get();
  viewer.signal.peer = agent.session.get();
  runSync(agent.session->init(), Ms(15000));
  runSync(viewer.session->init(), Ms(15000));
  // The source is known before any offer is made, so capture does not wait for a connection.
  EXPECT_EQ(agent.share->currentSourceName(), "RIGHT-B");
  runSync(agent.session->createAndSendOffer(), Ms(15000));
  ASSERT_TRUE(pumpUntil([&] { return agent.channelsOpen() && viewer.channelsOpen(); }));

  // Monitor 2's picture, at its own size, decoded at the viewer.
  rtc::VideoRenderer& renderer = viewer.session->remoteRenderer();
  // The width is checked before the colour, and both are polled together, because earlier frames
  // may have another size or content.
  ASSERT_TRUE(pumpUntil([&] {
    auto f = renderer.lastFrame();
    return f && f->width == 1024 && near(centre(*f), kGreen);
  })) << "last size "
      << renderer.frameWidth() << "x" << renderer.frameHeight();

  // Without asking, the viewer knows which screen it sees.
  ASSERT_TRUE(pumpUntil([&] { return !viewer.switchEvents.empty(); }));
  EXPECT_EQ(viewer.switchEvents.front().name, "RIGHT-B");
  EXPECT_EQ(viewer.share->currentSourceName(), "RIGHT-B");

  // The viewer lists the host's screens.
  auto listed = scope.spawn(viewer.share->requestRemoteSources(), "[test] sources");
  ASSERT_TRUE(pumpUntil([&] { return listed.finished(); }));
  const std::vector<DesktopSourceInfo> expect{{"screen:0:0", "LEFT-A"}, {"screen:1:0", "RIGHT-B"}};
  EXPECT_EQ(runSync(std::move(listed).join()), expect);
  EXPECT_EQ(viewer.share->currentSourceId(), "screen:1:0");

  // Switching to monitor 1 changes the picture on the same connection: no new offer.
  const int offersBefore = int(agent.signal.sent.count("session.offer"));
  viewer.share->requestSwitchSource(QStringLiteral("screen:0:0"));
  ASSERT_TRUE(pumpUntil([&] {
    return !viewer.switchEvents.empty() && viewer.switchEvents.back().sourceId == QLatin1String("screen:0:0");
  }));
  EXPECT_EQ(viewer.switchEvents.back().kind, SourceSwitchEvent::Kind::switched);
  EXPECT_EQ(viewer.switchEvents.back().name, "LEFT-A");
  EXPECT_TRUE(agent.statuses.contains("source_switched"));
  // The notice about the switch and the first new picture arrive independently, so the picture
  // gets its own wait.
  ASSERT_TRUE(pumpUntil([&] {
    auto f = renderer.lastFrame();
    return f && f->width == 1280 && f->height == 720 && near(centre(*f), kRed);
  })) << "last size "
      << renderer.frameWidth() << "x" << renderer.frameHeight();
  EXPECT_EQ(agent.signal.sent.count("session.offer"), offersBefore);
  EXPECT_EQ(agent.session->localRenderer().source(), agent.share->captureTrack());
  // The last binding names both monitors, the chosen one and its real frame size, which is what
  // input mapping needs after a switch.
  EXPECT_EQ(injector.calls.last(), "bind screen:0:0,screen:1:0 screen:0:0 1280x720");

  // Both signals use this scope, so it is cancelled only after the two sessions are disposed.
  for (Side* side : {&viewer, &agent}) runSync(side->session->dispose(), Ms(15000));
  scope.cancelAll();
}

}  // namespace
}  // namespace halvoren::test
