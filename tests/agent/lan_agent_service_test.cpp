#include "services/lan/lan_agent_service.h"
#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"
#include "lan_test_peers.h"
#include "services/lan/lan_discovery.h"

#include <QTcpServer>

#include <algorithm>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

const QString kPassword = QStringLiteral("Pa55word");

class LanAgentServiceTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose free ports, so tests must read signalPort() and discoveryPort()
  // instead of assuming numbers. The callback is installed before start, so the inbox misses
  // nothing.
  void SetUp() override {
    service = std::make_unique<LanAgentService>(clock, LanAgentService::Ports{0, 0}, loopbackLinks);
    service->setMessageCallback(agent.callback());
    runSync(service->start("123456789", "dev-1", "Desk", kPassword));
    ASSERT_TRUE(service->isServing());
    ASSERT_TRUE(service->isDiscoverable());
  }
  // The viewers go first, while the service can still handle their disconnects. This also runs
  // after a test that has already called stop(), so stopping twice has to work.
  void TearDown() override {
    viewers.clear();
    if (service) runSync(service->stop());
    service.reset();
  }

  TestViewer& connectViewer() {
    // Viewers are held by pointer so that the references handed to tests stay valid when the
    // vector grows, as it does when a test connects a second viewer.
    viewers.push_back(std::make_unique<TestViewer>());
    EXPECT_TRUE(viewers.back()->open("127.0.0.1", service->signalPort()));
    return *viewers.back();
  }
  TestViewer& acceptedViewer(const QString& sessionId = "lan_1") {
    TestViewer& v = connectViewer();
    v.send(viewerReady(sessionId, kPassword));
    EXPECT_TRUE(v.waitFor("session.accepted"));
    return v;
  }

  ManualClock clock;
  AgentInbox agent;
  std::unique_ptr<LanAgentService> service;
  std::vector<std::unique_ptr<TestViewer>> viewers;
};

// Follows one session from the first ready to traffic in both directions. The "from" field tells
// the agent host where a message began: "lan" for the acceptance the service makes itself,
// "viewer" for a frame passed on from the socket.
TEST_F(LanAgentServiceTest, RightPasswordIsAcceptedOnceAndEveryReadyReachesTheAgent) {
  TestViewer& v = acceptedViewer("lan_42");
  EXPECT_EQ(v.last("session.accepted"),
            obj(R"({"type":"session.accepted","sessionId":"lan_42","deviceId":"dev-1",
                    "session":{"id":"lan_42","status":"accepted","device_id":"dev-1"},
                    "iceServers":[],"allowRelay":false})"));
  ASSERT_EQ(agent.messages.size(), 2u);
  EXPECT_EQ(agent.messages[0], obj(R"({"type":"session.accepted","sessionId":"lan_42","deviceId":"dev-1",
                                       "iceServers":[],"from":"lan"})"));
  EXPECT_EQ(agent.messages[1].value("type"), "session.viewer_ready");
  EXPECT_EQ(agent.messages[1].value("from"), "viewer");
  EXPECT_EQ(service->currentSessionId(), QString("lan_42"));

  // The viewer repeats its ready: answered again, no second session for the agent host.
  v.send(viewerReady("lan_42", kPassword));
  // The count covers everything since the connection opened, so 2 means one new acceptance after
  // the first.
  ASSERT_TRUE(v.waitFor("session.accepted", 2));
  ASSERT_TRUE(v.sync());
  EXPECT_EQ(agent.count("session.accepted"), 1);
  EXPECT_EQ(agent.count("session.viewer_ready"), 2);

  // Both ways once accepted: the agent host's messages reach it, its answers reach the host.
  service->sendToViewers(
      obj(R"({"type":"session.offer","sessionId":"lan_42","sdp":{"type":"offer","sdp":"v=0"}})"));
  ASSERT_TRUE(v.waitFor("session.offer"));
  // Messages of another session (a cloud session that replaced this one) stay away from it.
  service->sendToViewers(
      obj(R"({"type":"session.offer","sessionId":"cloud-7","sdp":{"type":"offer","sdp":"v=0"}})"));
  // A message with no session id is held back just like one with the wrong id; the zero hang-up
  // count below checks this.
  service->sendToViewers(obj(R"({"type":"session.hangup"})"));
  // A wrongly delivered offer or hang-up would have been written before the pong, so after this
  // the counts below are final.
  ASSERT_TRUE(v.sync());
  EXPECT_EQ(v.count("session.offer"), 1);
  EXPECT_EQ(v.count("session.hangup"), 0);
  v.send(obj(R"({"type":"session.answer","sessionId":"lan_42","sdp":{"type":"answer","sdp":"v=0"}})"));
  ASSERT_TRUE(v.sync());
  ASSERT_EQ(agent.count("session.answer"), 1);
  EXPECT_EQ(agent.messages.back().value("from"), "viewer");
}

struct PasswordCase {
  // Becomes part of the generated test name, so it may hold only letters, digits and underscores
  // and must be unique in the list.
  const char* name;
  QString devicePassword;
  QString offered;
  QString sessionId;  // null: the frame has none
  bool accepted;
  // Differs from sessionId only when the frame has none; the service then uses "lan_session".
  QString expectedSessionId;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PasswordCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const PasswordCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class LanPasswordTest : public LanAgentServiceTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(LanPasswordTest, ChecksTheTrimmedPassword) {
  const PasswordCase& c = GetParam();
  service->updatePassword(c.devicePassword);
  TestViewer& v = connectViewer();
  v.send(viewerReady(c.sessionId, c.offered));
  ASSERT_TRUE(v.waitFor(c.accepted ? "session.accepted" : "session.rejected"));
  ASSERT_TRUE(v.sync());
  // A refusal leaves the connection open, so the user can try another password on it.
  EXPECT_FALSE(v.closed);
  if (c.accepted) {
    EXPECT_EQ(v.last("session.accepted").value("sessionId").toString(), c.expectedSessionId);
    EXPECT_EQ(agent.count("session.accepted"), 1);
  } else {
    // Comparing the whole object means that an extra or missing key fails too.
    EXPECT_EQ(v.last("session.rejected"), (QJsonObject{{"type", "session.rejected"},
                                                       {"sessionId", c.expectedSessionId},
                                                       {"reason", "bad_password"},
                                                       {"error", "bad_device_password"}}));
    EXPECT_TRUE(agent.messages.empty());
    EXPECT_EQ(service->currentSessionId(), std::nullopt);
  }
}

// Both sides are trimmed before they are compared: " abcd1234 " and "\tabcd1234  " both become
// "abcd1234" and match. The blank case also trims to two equal strings, yet is refused, so a
// device without a password accepts nobody.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanPasswordTest,
    ::testing::Values(PasswordCase{"exact", "abcd1234", "abcd1234", "lan_1", true, "lan_1"},
                      PasswordCase{"spaces_around", " abcd1234 ", "\tabcd1234  ", "lan_1", true, "lan_1"},
                      PasswordCase{"no_session_id", "abcd1234", "abcd1234", QString(), true, "lan_session"},
                      PasswordCase{"wrong", "abcd1234", "abcd1235", "lan_1", false, "lan_1"},
                      PasswordCase{"prefix_only", "abcd1234", "abcd", "lan_1", false, "lan_1"},
                      PasswordCase{"case_differs", "abcd1234", "ABCD1234", "lan_1", false, "lan_1"},
                      PasswordCase{"empty_device_password", "", "", "lan_1", false, "lan_1"},
                      PasswordCase{"blank_device_password", "   ", "   ", "lan_1", false, "lan_1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The service is already running when the password changes. The old one is refused at once, and
// the new one then works on the same connection.
TEST_F(LanAgentServiceTest, NewPasswordAppliesToTheNextReady) {
  service->updatePassword("fresh999");
  TestViewer& v = connectViewer();
  v.send(viewerReady("lan_1", kPassword));
  ASSERT_TRUE(v.waitFor("session.rejected"));
  v.send(viewerReady("lan_1", "fresh999"));
  EXPECT_TRUE(v.waitFor("session.accepted"));
}

TEST_F(LanAgentServiceTest, ClosingTheActiveViewerEndsTheSessionButARejectedOneDoesNot) {
  TestViewer& rejected = connectViewer();
  rejected.send(viewerReady("lan_9", "nope"));
  ASSERT_TRUE(rejected.waitFor("session.rejected"));
  rejected.close();
  TestViewer& active = acceptedViewer("lan_7");
  // Waits until the server has noticed that the refused viewer left. Only then does a zero count
  // of ended sessions say anything about that departure.
  ASSERT_TRUE(pumpUntil([&] { return service->viewerCount() == 1; }));
  EXPECT_EQ(agent.count("session.ended"), 0);

  active.close();
  ASSERT_TRUE(pumpUntil([&] { return agent.count("session.ended") == 1; }));
  // A socket that simply closes is reported with the reason "hangup", although the viewer never
  // sent a hang-up frame.
  EXPECT_EQ(agent.messages.back(),
            obj(R"({"type":"session.ended","sessionId":"lan_7","reason":"hangup","from":"lan"})"));
  EXPECT_EQ(service->currentSessionId(), std::nullopt);
}

TEST_F(LanAgentServiceTest, HangupFromTheActiveViewerEndsTheSessionAndClosesIt) {
  TestViewer& v = acceptedViewer("lan_3");
  v.send(obj(R"({"type":"session.hangup","sessionId":"lan_3"})"));
  // The close and the message to the agent host may come in either order, so both are awaited
  // together.
  ASSERT_TRUE(pumpUntil([&] { return v.closed && agent.count("session.ended") == 1; }));
  // The agent host gets a single session.ended from the service; the viewer's hang-up frame itself
  // is not passed on.
  EXPECT_EQ(agent.count("session.hangup"), 0);
}

// There is one active viewer at a time and the latest accepted one wins. The agent host learns of
// the change from the second session.accepted alone; a session.ended for lan_1 could be mistaken
// for the end of the new session.
TEST_F(LanAgentServiceTest, ANewViewerReplacesTheOldOneWithoutAnEndForIt) {
  TestViewer& first = acceptedViewer("lan_1");
  TestViewer& second = acceptedViewer("lan_2");
  ASSERT_TRUE(pumpUntil([&] { return first.closed; }));
  ASSERT_TRUE(second.sync());
  EXPECT_EQ(agent.count("session.accepted"), 2);
  EXPECT_EQ(agent.count("session.ended"), 0);
  EXPECT_EQ(service->currentSessionId(), QString("lan_2"));
  EXPECT_EQ(service->viewerCount(), 1);
}

// A neighbour who never gave the password hears nothing of the session and cannot steer it.
TEST_F(LanAgentServiceTest, AConnectionWithoutThePasswordIsKeptOutOfTheSession) {
  TestViewer& active = acceptedViewer("lan_5");
  TestViewer& stranger = connectViewer();
  const size_t before = agent.messages.size();

  for (const char* frame :
       {R"({"type":"session.answer","sessionId":"lan_5","sdp":{"type":"answer","sdp":"x"}})",
        R"({"type":"session.ice_candidate","sessionId":"lan_5","candidate":{"candidate":"c"}})",
        R"({"type":"session.ended","sessionId":"lan_5","reason":"hangup"})",
        R"({"type":"session.accepted","sessionId":"lan_evil","deviceId":"dev-1"})",
        R"({"type":"session.fail","sessionId":"lan_5","error":"ice_failed"})"}) {
    stranger.send(obj(frame));
  }
  service->sendToViewers(
      obj(R"({"type":"session.offer","sessionId":"lan_5","sdp":{"type":"offer","sdp":"v=0"}})"));
  // The host's own end reaches its viewer as the cloud would pass it on.
  service->sendToViewers(obj(R"({"type":"session.fail","sessionId":"lan_5","error":"agent_start_failed"})"));
  service->sendToViewers(obj(R"({"type":"session.hangup","sessionId":"lan_5"})"));
  ASSERT_TRUE(stranger.sync());
  ASSERT_TRUE(active.waitFor("session.ended"));
  EXPECT_EQ(active.last("session.ended").value("reason"), "hangup");
  EXPECT_EQ(active.last("session.failed").value("error"), "agent_start_failed");
  EXPECT_EQ(active.count("session.hangup") + active.count("session.fail"), 0);

  EXPECT_EQ(agent.messages.size(), before);
  EXPECT_EQ(service->currentSessionId(), QString("lan_5"));
  for (const QJsonObject& m : stranger.received) EXPECT_EQ(m.value("type"), "pong");
  EXPECT_EQ(active.count("session.offer"), 1);

  // Its own hang-up only closes its own connection.
  stranger.send(obj(R"({"type":"session.hangup","sessionId":"lan_5"})"));
  ASSERT_TRUE(pumpUntil([&] { return stranger.closed; }));
  ASSERT_TRUE(active.sync());
  EXPECT_EQ(agent.count("session.ended"), 0);
  EXPECT_EQ(service->currentSessionId(), QString("lan_5"));
}

// With B as the base lock-out and the free guesses used up at time 0, the lock lasts until B. A
// wrong guess at B locks for 2B, until 3B. The right password is therefore refused at 2B and
// accepted at 3B, which also shows that a try during the lock does not prolong it.
TEST_F(LanAgentServiceTest, WrongPasswordsFromOneAddressArePausedWithGrowingWaits) {
  TestViewer& v = connectViewer();
  const LanGuessPolicy policy;
  // Counting starts at 1 so that i is also the total number of refusals expected so far. The last
  // free guess is still answered as a plain bad password; the lock shows from the next frame on.
  for (int i = 1; i <= policy.freeGuesses; ++i) {
    v.send(viewerReady("lan_1", "guess" + QString::number(i)));
    ASSERT_TRUE(v.waitFor("session.rejected", i));
    EXPECT_EQ(v.last("session.rejected").value("reason"), "bad_password");
  }
  // Locked now: even the right password is not looked at.
  v.send(viewerReady("lan_1", kPassword));
  ASSERT_TRUE(v.waitFor("session.rejected", policy.freeGuesses + 1));
  EXPECT_EQ(v.last("session.rejected").value("error"), "device_password_locked");
  EXPECT_TRUE(agent.messages.empty());

  clock.advance(policy.baseLockout);
  v.send(viewerReady("lan_1", "wrong-again"));
  ASSERT_TRUE(v.waitFor("session.rejected", policy.freeGuesses + 2));
  EXPECT_EQ(v.last("session.rejected").value("reason"), "bad_password");
  // The next lock-out is twice as long.
  clock.advance(policy.baseLockout);
  v.send(viewerReady("lan_1", kPassword));
  ASSERT_TRUE(v.waitFor("session.rejected", policy.freeGuesses + 3));
  EXPECT_EQ(v.last("session.rejected").value("error"), "device_password_locked");
  clock.advance(policy.baseLockout);
  v.send(viewerReady("lan_1", kPassword));
  EXPECT_TRUE(v.waitFor("session.accepted"));
}

// Hostile frames are dropped; the connection and the server keep working.
TEST_F(LanAgentServiceTest, HostileFramesAreIgnored) {
  TestViewer& active = acceptedViewer("lan_8");
  const size_t before = agent.messages.size();
  TestViewer& stranger = connectViewer();
  const QString big(64 * 1024, QChar('{'));
  const std::vector<QString> frames = {
      "",
      "{",
      R"({"type":"session.viewer_ready","password":)",
      big,
      "not json at all",
      "[1,2,3]",
      "\"session.viewer_ready\"",
      "42",
      "null",
      R"({"type":5})",
      R"({"type":null,"sessionId":"lan_8"})",
      R"({"type":"session.viewer_ready","password":{"x":1},"sessionId":[1]})",
      R"({"type":"session.viewer_ready","password":["Pa55word"]})",
      R"({"type":["session.hangup"]})",
      R"({"sessionId":"lan_8"})",
  };
  // Sent through the raw socket, because send() can only produce well-formed JSON objects.
  for (const QString& f : frames) stranger.socket.sendTextMessage(f);
  // A hang-up in a binary frame must not count as one: if it did, the server would close this
  // connection and the sync below would fail.
  stranger.socket.sendBinaryMessage(QByteArray(R"({"type":"session.hangup"})"));
  ASSERT_TRUE(stranger.sync());
  EXPECT_EQ(agent.messages.size(), before);
  EXPECT_EQ(service->currentSessionId(), QString("lan_8"));
  for (const QJsonObject& m : stranger.received) {
    const QString type = m.value("type").toString();
    // Refusals are allowed here because two of the frames are real ready messages whose password
    // is an object or an array.
    EXPECT_TRUE(type == "pong" || type == "session.rejected") << type.toStdString();
  }
  EXPECT_EQ(stranger.count("session.accepted"), 0);
  EXPECT_FALSE(active.closed);

  // From the accepted viewer, the objects whose type the server does not handle itself reach
  // the agent host (it ignores what it does not know); the rest is dropped as before, and a
  // wrong password in a repeated ready does not cost the viewer its session.
  for (const QString& f : frames) active.socket.sendTextMessage(f);
  ASSERT_TRUE(active.sync());
  EXPECT_EQ(service->currentSessionId(), QString("lan_8"));
  EXPECT_FALSE(active.closed);
  // The four are the objects whose type is a number, null, an array or absent. The frames that are
  // not JSON objects are dropped, and the two ready frames are answered by the server.
  ASSERT_EQ(agent.messages.size(), before + 4);
  for (size_t i = before; i < agent.messages.size(); ++i)
    EXPECT_EQ(agent.messages[i].value("from"), "viewer");
}

TEST_F(LanAgentServiceTest, OneAddressCannotHoldManyConnections) {
  // The sync makes sure the server has registered each connection before the next one opens, so
  // the limit is reached exactly.
  for (int i = 0; i < LanAgentService::kMaxConnectionsPerAddress; ++i) ASSERT_TRUE(connectViewer().sync());
  TestViewer extra;
  // The result is ignored: the refusal may show before or after the handshake completes, and only
  // the close that follows matters.
  extra.open("127.0.0.1", service->signalPort());
  ASSERT_TRUE(pumpUntil([&] { return extra.closed; }));
  EXPECT_EQ(service->viewerCount(), LanAgentService::kMaxConnectionsPerAddress);
  // Room again once one of them has gone.
  viewers.front()->close();
  ASSERT_TRUE(pumpUntil([&] { return service->viewerCount() < LanAgentService::kMaxConnectionsPerAddress; }));
  EXPECT_TRUE(acceptedViewer().sync());
}

// Neighbours holding connections open (with and without their WebSocket handshake) can take
// no more than a fixed number of places, the oldest of which go when more arrive, and none for
// longer than the limit; a viewer that gives the password keeps its connection.
TEST_F(LanAgentServiceTest, ConnectionsWithoutAPasswordAreCappedAndClosedInTime) {
  std::vector<std::unique_ptr<RawLanClient>> held;
  for (int host = 2; host <= 13; ++host) {
    for (int i = 0; i < LanAgentService::kMaxConnectionsPerAddress; ++i) {
      held.push_back(std::make_unique<RawLanClient>());
      const bool handshake = host <= 10;
      ASSERT_TRUE(held.back()->open(QStringLiteral("127.0.0.%1").arg(host), service->signalPort(), handshake))
          << host;
    }
  }
  TestViewer& owner = acceptedViewer("lan_3");
  ASSERT_TRUE(owner.sync());
  EXPECT_LE(service->unacceptedCount(), LanAgentService::kMaxUnacceptedConnections);
  ASSERT_TRUE(pumpUntil([&] {
    return std::count_if(held.begin(), held.end(), [](const auto& c) { return !c->closed(); }) <=
           LanAgentService::kMaxUnacceptedConnections;
  }));
  EXPECT_TRUE(held.front()->closed()) << "the oldest goes first";

  clock.advance(LanAgentService::kUnacceptedLimit);
  ASSERT_TRUE(pumpUntil(
      [&] { return std::all_of(held.begin(), held.end(), [](const auto& c) { return c->closed(); }); }));
  EXPECT_EQ(service->unacceptedCount(), 0);
  EXPECT_TRUE(owner.sync());
  EXPECT_EQ(service->currentSessionId(), QString("lan_3"));
}

// A web page opened on any machine of the network could otherwise reach the server through its
// browser; the browser names the page in "Origin", which viewers never send.
TEST_F(LanAgentServiceTest, ABrowserPageIsRefused) {
  for (const QString origin : {"http://192.168.1.20", "https://evil.example", "null", "file://"}) {
    SCOPED_TRACE(origin.toStdString());
    QWebSocket page(origin);
    bool closed = false;
    QObject::connect(&page, &QWebSocket::disconnected, [&] { closed = true; });
    QUrl url(QStringLiteral("ws://127.0.0.1"));
    url.setPort(service->signalPort());
    page.open(url);
    ASSERT_TRUE(pumpUntil([&] { return closed || page.state() == QAbstractSocket::ConnectedState; }));
    EXPECT_NE(page.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(service->viewerCount(), 0);
  }
  EXPECT_TRUE(acceptedViewer().sync());
}

TEST(LanGuessLimiterTest, DeviceWideFailuresOnlyEverDelay) {
  ManualClock clock;
  const LanGuessPolicy policy;
  LanGuessLimiter limiter(policy, clock);
  struct Step {
    int failures;  // from all addresses so far
    qint64 delayMs;
  };
  const Step steps[] = {{0, 0},     {10, 0},    {11, 250},  {12, 500},
                        {13, 1000}, {14, 2000}, {15, 3000}, {200, 3000}};
  int made = 0;
  for (const Step& step : steps) {
    for (; made < step.failures; ++made) limiter.recordFailure(QStringLiteral("10.0.0.%1").arg(made % 250));
    EXPECT_EQ(limiter.deviceDelayMs(), step.delayMs) << step.failures;
  }
  // The owner's success forgives only the owner's address.
  limiter.recordSuccess(QStringLiteral("10.0.0.1"));
  EXPECT_EQ(limiter.deviceDelayMs(), 3000);
  clock.advance(policy.forgetAfter);
  EXPECT_EQ(limiter.deviceDelayMs(), 0);
}

// Strangers from several addresses guess until each is locked out; every later check waits, but
// the owner's right password from their own address is still taken.
TEST_F(LanAgentServiceTest, StrangersSlowTheCheckButNeverLockTheOwnerOut) {
  const LanGuessPolicy policy;
  std::vector<std::unique_ptr<RawLanClient>> strangers;
  // Time moves on in small steps while an answer is awaited, as a delayed check needs.
  auto answered = [&](RawLanClient& c, int n) {
    for (int i = 0; i < 200; ++i) {
      if (c.count("session.rejected") >= n) return true;
      pumpUntil([&] { return c.count("session.rejected") >= n; }, 20);
      clock.advance(Ms(100));
    }
    return false;
  };
  for (int host = 2; host <= 4; ++host) {
    strangers.push_back(std::make_unique<RawLanClient>());
    RawLanClient& s = *strangers.back();
    ASSERT_TRUE(s.open(QStringLiteral("127.0.0.%1").arg(host), service->signalPort(), true));
    for (int i = 1; i <= policy.freeGuesses; ++i) {
      s.send(viewerReady("lan_x", "guess" + QString::number(i)));
      ASSERT_TRUE(answered(s, i)) << host << " " << i;
      EXPECT_EQ(s.last().value("reason"), "bad_password");
    }
    s.send(viewerReady("lan_x", kPassword));
    ASSERT_TRUE(answered(s, policy.freeGuesses + 1));
    EXPECT_EQ(s.last().value("error"), "device_password_locked");
  }

  TestViewer& owner = connectViewer();
  owner.send(viewerReady("lan_7", kPassword));
  ASSERT_TRUE(owner.sync());
  EXPECT_EQ(owner.count("session.accepted"), 0) << "the check should wait";
  clock.advance(policy.maxDeviceDelay);
  ASSERT_TRUE(owner.waitFor("session.accepted"));
  EXPECT_EQ(service->currentSessionId(), QString("lan_7"));
}

TEST_F(LanAgentServiceTest, DiscoveryAnswersOnlyTheExactQuery) {
  QUdpSocket asker;
  ASSERT_TRUE(asker.bind(QHostAddress::LocalHost, 0));
  // Near misses of the query, plus junk. The explicit length 15 keeps the trailing zero byte after
  // the 14 characters, and 65436 bytes still fit into one IPv4 datagram.
  const std::vector<QByteArray> hostile = {
      QByteArray(),
      "halvoren_whois\n",
      " halvoren_whois",
      "HALVOREN_WHOIS",
      "halvoren_who",
      QByteArray("halvoren_whois\0", 15),
      QByteArray(64 * 1024 - 100, 'h'),
      R"({"app":"halvoren"})",
      "\xff\xfe\xfd",
  };
  for (const QByteArray& d : hostile)
    asker.writeDatagram(d, QHostAddress::LocalHost, service->discoveryPort());
  asker.writeDatagram(LanDiscovery::query(), QHostAddress::LocalHost, service->discoveryPort());
  // Answers go out in the order the queries came, so the first answer is the last query's.
  ASSERT_TRUE(pumpUntil([&] { return asker.hasPendingDatagrams(); }));
  const QNetworkDatagram reply = asker.receiveDatagram();
  // The port in the answer is the one for signalling, where a viewer connects next, and not the
  // discovery port that was asked.
  EXPECT_EQ(reply.data(), QByteArray(R"({"app":"halvoren","code":"123456789","name":"Desk","port":)") +
                              QByteArray::number(service->signalPort()) + "}");
  EXPECT_FALSE(asker.hasPendingDatagrams());
}

TEST_F(LanAgentServiceTest, StopClosesEverythingAndStartFailsOnABusyPort) {
  TestViewer& v = acceptedViewer("lan_1");
  runSync(service->stop());
  EXPECT_FALSE(service->isServing());
  EXPECT_FALSE(service->isDiscoverable());
  EXPECT_EQ(service->currentSessionId(), std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return v.closed; }));

  QTcpServer busy;
  ASSERT_TRUE(busy.listen(QHostAddress::AnyIPv4, 0));
  LanAgentService blocked(clock, LanAgentService::Ports{busy.serverPort(), 0}, loopbackLinks);
  // The signal port is taken while discovery could have any free port. A failed start must leave
  // neither half running, so both are checked afterwards.
  EXPECT_THROW(runSync(blocked.start("1", "d", "n", "p")), LanServerError);
  EXPECT_FALSE(blocked.isServing());
  EXPECT_FALSE(blocked.isDiscoverable());
}

}  // namespace
}  // namespace halvoren::test
