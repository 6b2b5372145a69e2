// Two real sessions on GStreamer in one process, their signal messages carried through memory.
// Each test builds its own pair (CTest runs every test in a process of its own); the set-up is
// the slow part, so each test walks through several behaviours on one pair.
#include "core/async/clock.h"
#include "core/async/loop_post.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/session/session_companions.h"
#include "services/session/session_context.h"
#include "services/session/webrtc_session.h"
#include "support/recording_host_input.h"
#include "core/async/run_sync.h"
#include "support/synthetic_frame_source.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>

#include "support/event_pump.h"

#include "support/memory_signal.h"
#include "support/synthetic_screen_share.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace halvoren::test {
namespace {

struct Side {
  MemorySignal signal;
  std::unique_ptr<WebrtcSession> session;
  SyntheticScreenShare* share = nullptr;
  QStringList statuses;

  bool iceUp() const {
    return statuses.contains(QStringLiteral("ice:connected")) ||
           statuses.contains(QStringLiteral("ice:completed"));
  }
  bool channelsOpen() const {
    return session->inputChannel() && session->transferChannel() &&
           session->inputChannel()->readyState() == rtc::DataChannelState::Open &&
           session->transferChannel()->readyState() == rtc::DataChannelState::Open;
  }
};

class SessionPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [side, role] : {std::pair{&agent, WebrtcRole::agent}, std::pair{&viewer, WebrtcRole::viewer}}) {
      WebrtcSessionServices services{factory, systemClock(), role == WebrtcRole::agent ? &injector : nullptr};
      services.builtInStunUrls = {};  // the test network has no way out
      if (role == WebrtcRole::agent) {
        services.companions.screenShare = [this](SessionContext& s) {
          auto share = std::make_unique<SyntheticScreenShare>(s);
          agent.share = share.get();
          return share;
        };
      }
      side->session = std::make_unique<WebrtcSession>(QVariantList{}, role, QStringLiteral("pair-1"),
                                                      side->signal, services);
      QObject::connect(side->session.get(), &WebrtcSession::statusEvents,
                       [side](const SessionStatus& s) { side->statuses << s.text(); });
      side->signal.scope = &scope;
    }
    agent.signal.peer = viewer.session.get();
    viewer.signal.peer = agent.session.get();
    runSync(agent.session->init(), Ms(10000));
    runSync(viewer.session->init(), Ms(10000));
    runSync(agent.session->createAndSendOffer(), Ms(10000));
    ASSERT_TRUE(pumpUntil([&] { return agent.iceUp() && viewer.iceUp(); }));
    ASSERT_TRUE(pumpUntil([&] { return agent.channelsOpen() && viewer.channelsOpen(); }));
    ASSERT_TRUE(pumpUntil([&] {
      return agent.signal.sent.contains("session.connected") &&
             viewer.signal.sent.contains("session.connected");
    }));
  }

  void TearDown() override {
    for (Side* side : {&viewer, &agent})
      if (side->session) runSync(side->session->dispose(), Ms(10000));
    scope.cancelAll();
  }

  rtc::GstPeerConnectionFactory factory;
  RecordingHostInput injector;
  Side agent;
  Side viewer;
  TaskScope scope;
};

TEST_F(SessionPairTest, VideoInputRefreshAndDisposeMidTransfer) {
  // The picture arrives at the viewer's renderer at the size it was captured.
  // The remote track may be reported a little after ICE and the channels are up.
  ASSERT_TRUE(pumpUntil([&] { return viewer.statuses.contains("remote_track"); }))
      << viewer.statuses.join(QLatin1Char('|')).toStdString();
  rtc::VideoRenderer& renderer = viewer.session->remoteRenderer();
  ASSERT_TRUE(pumpUntil([&] { return renderer.framesReceived() > 10; }));
  EXPECT_EQ(renderer.frameWidth(), 640);
  EXPECT_EQ(renderer.frameHeight(), 360);

  // Input reaches the injector intact. The input channel neither keeps order nor retransmits a
  // message after 80 ms, so each message is sent until it shows up, and the test asserts only
  // that every applied call is one the viewer sent.
  injector.calls.clear();
  const std::pair<QJsonObject, QString> input[] = {
      {{{"type", "mouse_move"}, {"x", 0.25}, {"y", 0.5}}, "move 0.25 0.5"},
      {{{"type", "mouse_button"}, {"button", "left"}, {"action", "down"}}, "button down left"},
      {{{"type", "mouse_move"}, {"x", 0.75}, {"y", 0.5}}, "move 0.75 0.5"},
      {{{"type", "mouse_button"}, {"button", "left"}, {"action", "up"}}, "button up left"},
      {{{"type", "mouse_wheel"}, {"delta", -120}, {"horizontal", false}}, "wheel -120 v"},
      {{{"type", "key"}, {"keyCode", 65}, {"down", true}}, "key down 65"},
      {{{"type", "key"}, {"keyCode", 65}, {"down", false}}, "key up 65"},
      {{{"type", "text"}, {"text", "héllo 你好"}}, "text héllo 你好"},
  };
  QStringList sentCalls;
  for (const auto& [message, call] : input) {
    sentCalls << call;
    bool applied = false;
    for (int attempt = 0; attempt < 10 && !applied; ++attempt) {
      viewer.session->sendInput(message);
      applied = pumpUntil([&] { return injector.calls.contains(call); }, 2000);
    }
    EXPECT_TRUE(applied) << call.toStdString();
  }
  for (const QString& call : injector.calls) EXPECT_TRUE(sentCalls.contains(call)) << call.toStdString();

  // A refresh request from the viewer makes the encoder emit a key frame now, not at its next
  // scheduled one.
  ASSERT_NE(agent.share->sender, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return agent.share->sender->keyFramesEncoded() >= 1; }));
  const qint64 keyFramesBefore = agent.share->sender->keyFramesEncoded();
  viewer.session->sendOnTransferPath({{"type", "video_refresh"}, {"hard", false}});
  EXPECT_TRUE(pumpUntil([&] { return agent.share->sender->keyFramesEncoded() > keyFramesBefore; }));

  // A new offer on the same session (the host's signalling asked for one) is answered and the
  // picture keeps coming.
  runSync(agent.session->createAndSendOffer(), Ms(10000));
  ASSERT_TRUE(pumpUntil([&] { return viewer.signal.sent.count("session.answer") == 2; }));
  const qint64 framesBefore = renderer.framesReceived();
  EXPECT_TRUE(pumpUntil([&] { return renderer.framesReceived() > framesBefore + 15; }));
  EXPECT_EQ(renderer.frameWidth(), 640);

  // Both ends go away while video flows and a large message is still on its way.
  const QByteArray chunk(48 * 1024, 'x');
  for (int i = 0; i < 200; ++i) viewer.session->transferChannel()->sendBinary(chunk);
  agent.session->transferChannel()->sendBinary(chunk);
  JoinHandle<void> a = scope.spawn(agent.session->dispose(), "[test] agent dispose");
  JoinHandle<void> v = scope.spawn(viewer.session->dispose(), "[test] viewer dispose");
  ASSERT_TRUE(pumpUntil([&] { return a.finished() && v.finished(); })) << "teardown hung";
  EXPECT_TRUE(agent.session->isDisposed());
  EXPECT_TRUE(viewer.session->isDisposed());
  const QStringList agentStatuses = agent.statuses;
  pumpUntil([] { return false; }, 300);
  EXPECT_EQ(agent.statuses, agentStatuses) << "nothing published after dispose";
}

TEST_F(SessionPairTest, HeartbeatNoticesVanishedPeer) {
  // Only a peer that has shown it beats is held to the silence limit.
  ASSERT_TRUE(pumpUntil([&] { return agent.session->peerSendsHeartbeat(); }));
  agent.statuses.clear();
  // The viewer goes away without a word to the agent: its session and connection are simply
  // gone, as when its process is killed.
  viewer.signal.peer = nullptr;
  agent.signal.peer = nullptr;
  runSync(viewer.session->dispose(), Ms(10000));
  viewer.session.reset();
  QString stackState;
  QObject::connect(agent.session.get(), &WebrtcSession::statusEvents, [&](const SessionStatus& s) {
    if (s.endsSession() && stackState.isEmpty())
      stackState = rtc::stateName(agent.session->peerConnection()->iceConnectionState());
  });
  ASSERT_TRUE(pumpUntil([&] { return agent.statuses.contains("ice:failed"); }))
      << agent.statuses.join('|').toStdString();
  // The stack itself still believed in the connection: the heartbeat noticed first.
  EXPECT_TRUE(stackState == "connected" || stackState == "completed") << stackState.toStdString();
  EXPECT_EQ(agent.signal.sent.count("session.fail"), 1);
}

}  // namespace
}  // namespace halvoren::test
