// The relay with no sockets at all: links that record what the hub sends, on a manual clock.
#include "signal_hub.h"

#include "core/async/manual_clock.h"
#include "core/protocol/message_types.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace halvoren::test {
namespace {

using cloud::SignalHub;
using cloud::SignalIdentity;
using cloud::SignalRole;

// What one link was told. The hub owns the link itself, so the test shares this record with it and
// can still read it after the hub has dropped the link.
struct LinkRecord {
  std::deque<QJsonObject> sent;
  int closeCode = 0;  // 0 while open
  QString closeReason;

  // The next message of `type`, dropping those before it.
  std::optional<QJsonObject> next(const QString& type) {
    // Skipped messages are gone for good, so tests must ask in the order of sending. With incoming
    // and ended queued, asking for ended discards incoming; asking for a type that is not there
    // empties the queue.
    while (!sent.empty()) {
      QJsonObject m = sent.front();
      sent.pop_front();
      if (m.value("type").toString() == type) return m;
    }
    return std::nullopt;
  }
};

class RecordingLink final : public cloud::SignalLink {
 public:
  explicit RecordingLink(std::shared_ptr<LinkRecord> record) : _record(std::move(record)) {}
  void sendText(const QString& text) override {
    // Holds for every test: once the hub has closed a link, it must not send on it again.
    EXPECT_EQ(_record->closeCode, 0) << "sent after close";
    _record->sent.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
  }
  // Only notes the close and does not report back to the hub. Tests call onClosed themselves when
  // they want a connection to drop.
  void close(int code, const QString& reason) override {
    _record->closeCode = code;
    _record->closeReason = reason;
  }

 private:
  std::shared_ptr<LinkRecord> _record;
};

class HubWithoutSockets : public ::testing::Test {
 protected:
  struct Peer {
    quint64 id = 0;
    std::shared_ptr<LinkRecord> record;
  };

  // Connections of the same user share one token digest, as if made from one sign-in. A viewer
  // leaves the device empty.
  Peer connect(SignalRole role, const QString& user, const QString& device = {}) {
    SignalIdentity who;
    who.userId = user;
    who.role = role;
    who.deviceId = device;
    who.tokenDigest = "digest-" + user;
    Peer p;
    p.record = std::make_shared<LinkRecord>();
    p.id = hub.adopt(std::make_unique<RecordingLink>(p.record), who);
    // Takes the greeting off the queue, so that tests start with the messages they cause
    // themselves.
    EXPECT_TRUE(p.record->next(signal_type::ready));
    return p;
  }

  void say(const Peer& p, const QJsonObject& m) {
    hub.onText(p.id, QString::fromUtf8(QJsonDocument(m).toJson()));
  }

  // Declared before the hub, which keeps using it, so that it is destroyed after the hub.
  ManualClock clock;
  SignalHub hub{cloud::SignalTimeouts{}, clock, [](const QString&) { return QJsonArray{}; }};
};

TEST_F(HubWithoutSockets, RingAcceptRelayAndHangUp) {
  const Peer agent = connect(SignalRole::Agent, "owner", "dev_1");
  const Peer viewer = connect(SignalRole::Viewer, "guest");
  const cloud::SessionStart started = hub.startSession("dev_1", "owner", "guest");
  ASSERT_EQ(started.outcome, cloud::SessionStartOutcome::Started);
  const QString sid = started.sessionId;
  ASSERT_TRUE(agent.record->next(signal_type::incoming));

  // The agent accepts before the viewer has said which session it is there for, so the hub has to
  // keep the acceptance until viewerReady arrives.
  say(agent, {{"type", signal_type::accept}, {"sessionId", sid}});
  say(viewer, {{"type", signal_type::viewerReady}, {"sessionId", sid}});
  // The viewer gets the acceptance it was owed before it identified itself.
  EXPECT_TRUE(viewer.record->next(signal_type::accepted));
  // The extra field "x" is not part of an offer and is there to show that the hub does not pass on
  // messages as they came.
  say(agent,
      {{"type", signal_type::offer}, {"sessionId", sid}, {"sdp", QJsonObject{{"type", "offer"}}}, {"x", 1}});
  const auto offer = viewer.record->next(signal_type::offer);
  ASSERT_TRUE(offer);
  // Only the fields the other side reads travel on.
  EXPECT_FALSE(offer->contains("x"));

  // The side that hangs up ends the session; the other side is told why, and the hub forgets the
  // session at once.
  say(viewer, {{"type", signal_type::hangup}, {"sessionId", sid}});
  const auto ended = agent.record->next(signal_type::ended);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value("reason").toString(), "hangup");
  EXPECT_EQ(hub.sessionCount(), 0);
}

TEST_F(HubWithoutSockets, SecondAgentSupersedesTheFirstAndSilentOnesAreSwept) {
  const Peer first = connect(SignalRole::Agent, "owner", "dev_1");
  const Peer second = connect(SignalRole::Agent, "owner", "dev_1");
  // Both connections name the same device, and the newer one wins: the older link is closed with
  // its own code and the count stays at one agent.
  EXPECT_EQ(first.record->closeCode, cloud::close_code::superseded);
  EXPECT_EQ(second.record->closeCode, 0);
  EXPECT_EQ(hub.agentCount(), 1);
  // Events for a connection the hub already closed are ignored.
  say(first, {{"type", signal_type::ping}});
  // A live connection would have got a pong; nothing was queued for this one.
  EXPECT_TRUE(first.record->sent.empty());

  const Peer chatty = connect(SignalRole::Viewer, "guest");
  // Moves 70 seconds in steps of 5. The viewer pings after each step and is never silent for long,
  // while the second agent says nothing and passes the idle limit. One big step would make both
  // look idle.
  for (int t = 0; t < 14; ++t) {
    clock.advance(Ms(5000));
    say(chatty, {{"type", signal_type::ping}});
  }
  EXPECT_EQ(second.record->closeCode, cloud::close_code::goingAway);
  EXPECT_EQ(second.record->closeReason, "idle");
  EXPECT_EQ(chatty.record->closeCode, 0);
  // Only the pinging viewer is left; the first agent was superseded and the second swept.
  EXPECT_EQ(hub.connectionCount(), 1);
}

TEST_F(HubWithoutSockets, BinaryFramesAndPeerDisconnectsCloseTheirSessions) {
  const Peer agent = connect(SignalRole::Agent, "owner", "dev_1");
  const Peer viewer = connect(SignalRole::Viewer, "guest");
  const QString sid = hub.startSession("dev_1", "owner", "guest").sessionId;
  say(viewer, {{"type", signal_type::viewerReady}, {"sessionId", sid}});
  // The hub takes only text, so a binary frame costs the sender its connection. The session had
  // not reached connected, so it ends at once with no time to reconnect.
  hub.onBinary(viewer.id);
  EXPECT_EQ(viewer.record->closeCode, cloud::close_code::unsupportedData);
  const auto ended = agent.record->next(signal_type::ended);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value("reason").toString(), "viewer_disconnected");
  EXPECT_EQ(hub.sessionCount(), 0);

  // The agent's connection survived the failed session and can be rung again, even though the
  // viewer has no connection now.
  const QString next = hub.startSession("dev_1", "owner", "guest").sessionId;
  ASSERT_FALSE(next.isEmpty());
  // The transport reports the agent gone. This session was not connected either, so it goes with
  // the agent without the clock being moved.
  hub.onClosed(agent.id);
  EXPECT_EQ(hub.connectionCount(), 0);
  EXPECT_EQ(hub.sessionCount(), 0);
}

// A connected session whose side's signalling drops keeps going on its peer link: the other
// side hears nothing while that side reconnects within the grace, and the one that comes back
// (a new connection of the device, or of the viewer's account) relays again. Past the grace
// the other side learns why the session ended.
struct SideAway {
  // Names the case in the test output and in the generated test name.
  const char* name;
  bool agentLeaves;
  const char* reason;
};

class HubSideAway : public HubWithoutSockets, public ::testing::WithParamInterface<SideAway> {};

TEST_P(HubSideAway, ConnectedSessionWaitsForTheSideToComeBack) {
  const bool agentLeaves = GetParam().agentLeaves;
  Peer agent = connect(SignalRole::Agent, "owner", "dev_1");
  Peer viewer = connect(SignalRole::Viewer, "guest");
  const QString sid = hub.startSession("dev_1", "owner", "guest").sessionId;
  say(agent, {{"type", signal_type::accept}, {"sessionId", sid}});
  say(viewer, {{"type", signal_type::viewerReady}, {"sessionId", sid}});
  // This message makes the session a connected one, which is what earns the grace. Without it, a
  // dropped side would end the session at once, as in the test above.
  say(agent, {{"type", signal_type::connected}, {"sessionId", sid}, {"mode", "p2p"}});
  ASSERT_TRUE(viewer.record->next(signal_type::connected));
  // Both queues are emptied so that the checks in the loop see only what was sent after a side
  // left.
  agent.record->sent.clear();
  viewer.record->sent.clear();
  const QJsonObject candidate{
      {"type", signal_type::iceCandidate},
      {"sessionId", sid},
      {"candidate", QJsonObject{{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}}}};

  // Both rounds use the same session, so coming back must be first: staying away ends it.
  for (const bool comesBack : {true, false}) {
    SCOPED_TRACE(comesBack ? "comes back" : "stays away");
    // These are references, so assigning a new connection to leaving also updates agent or viewer,
    // and the second round drops the connection that came back rather than the old one.
    Peer& leaving = agentLeaves ? agent : viewer;
    Peer& staying = agentLeaves ? viewer : agent;
    hub.onClosed(leaving.id);
    // One millisecond short of the grace, the last moment at which the session must still be
    // alive.
    clock.advance(cloud::SignalTimeouts{}.reconnectGrace - Ms(1));
    // Said meanwhile, kept for the side that comes back.
    say(staying, candidate);
    // The pong serves as a marker: if it is the first message in the queue, the hub sent the
    // staying side nothing before it, neither an end nor any notice of the drop.
    say(staying, {{"type", signal_type::ping}});
    ASSERT_FALSE(staying.record->sent.empty());
    EXPECT_EQ(staying.record->sent.front().value("type").toString(), signal_type::pong)
        << "the session ended";
    staying.record->sent.clear();
    EXPECT_EQ(hub.sessionCount(), 1);
    if (comesBack) {
      leaving =
          agentLeaves ? connect(SignalRole::Agent, "owner", "dev_1") : connect(SignalRole::Viewer, "guest");
      // A viewer takes the session back by speaking for it; an agent by connecting.
      if (!agentLeaves) say(leaving, candidate);
      EXPECT_TRUE(leaving.record->next(signal_type::iceCandidate)) << "what was said meanwhile is lost";
      // The candidate the viewer spoke with was also relayed to the agent. It is taken off here,
      // or the last check of this round would find it instead of the one sent later.
      if (!agentLeaves) ASSERT_TRUE(agent.record->next(signal_type::iceCandidate));
      // A whole further grace passes after the return. If the countdown from the drop were still
      // running, the session would end here and the next candidate would not get through.
      clock.advance(cloud::SignalTimeouts{}.reconnectGrace);
      say(leaving, candidate);
      EXPECT_TRUE(staying.record->next(signal_type::iceCandidate)) << "does not relay again";
      continue;
    }
    // Completes the grace exactly: the millisecond held back above is the one that ends the
    // session.
    clock.advance(Ms(1));
    const auto ended = staying.record->next(signal_type::ended);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->value("reason").toString(), GetParam().reason);
    EXPECT_EQ(hub.sessionCount(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Grace, HubSideAway,
                         ::testing::Values(SideAway{"Agent", true, "agent_disconnected"},
                                           SideAway{"Viewer", false, "viewer_disconnected"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubWithoutSockets, SessionThatEndedBeforeItsViewerSpokeTellsTheViewerHow) {
  const Peer agent = connect(SignalRole::Agent, "owner", "dev_1");
  const Peer viewer = connect(SignalRole::Viewer, "guest");
  const Peer stranger = connect(SignalRole::Viewer, "stranger");
  const QString sid = hub.startSession("dev_1", "owner", "guest").sessionId;
  // The agent hangs up while the viewer is connected but has not yet spoken for the session, so
  // the hub has nobody to tell and must keep the reason.
  say(agent, {{"type", signal_type::hangup}, {"sessionId", sid}});
  // Only the session's own viewer learns it, and only once.
  say(stranger, {{"type", signal_type::viewerReady}, {"sessionId", sid}});
  // A stranger gets the same answer as for a session that does not exist, and its asking does not
  // use up the reason kept for the real viewer.
  EXPECT_EQ(stranger.record->next(signal_type::error)->value("error").toString(), "session_not_found");
  say(viewer, {{"type", signal_type::viewerReady}, {"sessionId", sid}});
  const auto ended = viewer.record->next(signal_type::ended);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value("reason").toString(), "hangup");
  // The reason was handed over once, so asking again finds no session.
  say(viewer, {{"type", signal_type::viewerReady}, {"sessionId", sid}});
  EXPECT_EQ(viewer.record->next(signal_type::error)->value("error").toString(), "session_not_found");
}

TEST_F(HubWithoutSockets, RevokedSignInIsRememberedForConnectionsStillBeingHandedOver) {
  // The upgrade check read the sign-in before it was revoked; the hand-over comes after.
  hub.revokeToken("digest-guest");
  // No connection with this digest exists, so there was nothing to close; the hub remembers the
  // digest itself, and only the one revoked.
  EXPECT_TRUE(hub.revokedLately("digest-guest"));
  EXPECT_FALSE(hub.revokedLately("digest-owner"));
  // Forgotten once no hand-over can still be pending.
  for (int t = 0; t < 14; ++t) clock.advance(Ms(5000));
  EXPECT_FALSE(hub.revokedLately("digest-guest"));
}

}  // namespace
}  // namespace halvoren::test
