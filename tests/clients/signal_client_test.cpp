/*
 * Tests SignalClient over real local sockets while its timers run on a manual clock. Frames go
 * from SignalPeer through the socket to the client's handlers, and what the client sends is
 * recorded by the peer. Two kinds of time meet here: clock.advance() makes pings, the watchdog and
 * the LAN limit fall due, whereas socket traffic moves only when Qt events are processed. A test
 * that advances the clock therefore has to pump events before it judges what the far end received.
 */
#include "services/cloud/signal_client.h"
#include "client_test_support.h"
#include "core/async/manual_clock.h"
#include "core/async/task_scope.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTcpServer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <vector>

namespace halvoren::test {
namespace {

// The far end of the signalling socket: accepts, records what arrives, sends what a test says.
class SignalPeer : public QObject {
 public:
  SignalPeer() : _server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode) {
    QObject::connect(&_server, &QWebSocketServer::newConnection, this, [this] {
      // Drains the queue, since more than one connection may be waiting by the time this runs.
      while (QWebSocket* s = _server.nextPendingConnection()) {
        // Taken over from the server, so the pointers in sockets stay valid after a connection
        // closes and until the peer itself ends.
        s->setParent(this);
        sockets.push_back(s);
        urls.push_back(s->requestUrl());
        QObject::connect(s, &QWebSocket::textMessageReceived, this, [this](const QString& t) {
          // Text that is not a JSON object is recorded as an empty object, so it still counts in
          // received.size().
          received.push_back(QJsonDocument::fromJson(t.toUtf8()).object());
        });
        QObject::connect(s, &QWebSocket::disconnected, this, [this] { ++closed; });
      }
    });
  }
  // Port 0 lets the system choose a free port; port() has a usable value only after this
  // succeeded.
  bool listen() { return _server.listen(QHostAddress::LocalHost, 0); }
  quint16 port() const { return _server.serverPort(); }
  QWebSocket* last() const { return sockets.empty() ? nullptr : sockets.back(); }
  // Needs a connection that has been accepted, since last() is null before the first one.
  void sendText(const QByteArray& text) { last()->sendTextMessage(QString::fromUtf8(text)); }
  // Counted from received, so clearing that list also resets this number.
  int pings() const {
    int n = 0;
    for (const auto& m : received) n += m.value("type").toString() == "ping" ? 1 : 0;
    return n;
  }

  std::vector<QWebSocket*> sockets;
  // One entry per accepted connection, in the same order as sockets.
  std::vector<QUrl> urls;
  std::vector<QJsonObject> received;
  // Adds up over the life of the peer, whichever side closed the connection.
  int closed = 0;

 private:
  QWebSocketServer _server;
};

class SignalClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.listen());
    config.apiBase = QStringLiteral("http://127.0.0.1:%1").arg(peer.port());
    config.webBase = config.apiBase;
    prefs.values["halvoren_token"] = "tok";
    // The peer's port is also given as the LAN port, so connect() and connectLan() both end at
    // this peer.
    client = std::make_unique<SignalClient>(config, prefs, clock, peer.port());
    // Drops are stamped with the manual clock, which lets the watchdog test measure its delay
    // without real waiting.
    client->setOnDropped([this] { dropsAt.push_back(clock.monotonicMs()); });
    inbox = makeSignalHandler([this](const QJsonObject& m) { messages.push_back(m); });
    client->addHandler(inbox);
  }
  // Ends the client while messages and dropsAt still exist. They are declared after it and would
  // otherwise be destroyed first, leaving its callbacks with dead vectors.
  void TearDown() override { client.reset(); }

  // A cloud connection whose far end has accepted.
  void connectCloud() {
    runSync(client->connect("viewer"), kWatchdog);
    // After a reconnect, last() is still the old, closed socket until the new one is accepted; the
    // state check keeps that one from ending the wait.
    ASSERT_TRUE(
        pumpUntil([&] { return peer.last() && peer.last()->state() == QAbstractSocket::ConnectedState; }));
  }
  // Sends from the far end and waits until the client's handlers saw it.
  void deliver(const QByteArray& text) {
    // The marker travels behind the text on the same ordered socket, so once it reaches the inbox
    // the text has been dealt with. The count is needed because messages may already end in a
    // marker from an earlier call. The inbox must be registered, or the wait runs out.
    const size_t before = messages.size();
    peer.sendText(text);
    peer.sendText(R"({"type":"marker"})");
    ASSERT_TRUE(
        pumpUntil([&] { return messages.size() > before && messages.back().value("type") == "marker"; }));
  }

  ManualClock clock;
  SignalPeer peer;
  AppConfig config;
  MemoryCloudPrefs prefs;
  std::unique_ptr<SignalClient> client;
  SignalHandler inbox;
  std::vector<QJsonObject> messages;
  std::vector<qint64> dropsAt;
};

// Reserved characters in the token must be encoded, or they would change the query: a+b/c=d&e
// becomes a%2Bb%2Fc%3Dd%26e. The device id is added for the agent role only, and a slash at the
// end of the base is not doubled.
TEST(SignalClientUrl, TokenAndDeviceIdArePercentEncoded) {
  EXPECT_EQ(SignalClient::cloudUrl("wss://c.example", "a+b/c=d&e", "agent", QString("dev 1/x")),
            "wss://c.example/ws?token=a%2Bb%2Fc%3Dd%26e&role=agent&deviceId=dev%201%2Fx");
  EXPECT_EQ(SignalClient::cloudUrl("ws://h:1", "t", "viewer", QString("ignored")),
            "ws://h:1/ws?token=t&role=viewer");
  EXPECT_EQ(SignalClient::cloudUrl("ws://h:1", "t", "agent", std::nullopt), "ws://h:1/ws?token=t&role=agent");
  EXPECT_EQ(SignalClient::cloudUrl("wss://c.example/", "t", "viewer", std::nullopt),
            "wss://c.example/ws?token=t&role=viewer");
}

// Looks at the address as the far end received it, after a real handshake, where the decoded
// values must equal the ones put in.
TEST_F(SignalClientTest, ConnectCarriesTheQueryAndNeedsAToken) {
  prefs.values["halvoren_token"] = "a+b/c=d";
  runSync(client->connect("agent", QString("dev/1")), kWatchdog);
  ASSERT_TRUE(pumpUntil([&] { return !peer.urls.empty(); }));
  const QUrl url = peer.urls.back();
  EXPECT_EQ(url.path(), "/ws");
  const QUrlQuery query(url);
  EXPECT_EQ(query.queryItemValue("token", QUrl::FullyDecoded), "a+b/c=d");
  EXPECT_EQ(query.queryItemValue("role"), "agent");
  EXPECT_EQ(query.queryItemValue("deviceId", QUrl::FullyDecoded), "dev/1");

  prefs.values.remove("halvoren_token");
  EXPECT_EQ(messageOf(failureOf(client->connect("viewer"))), "not_logged_in");
  // False although the agent connection above had been opened: the failed attempt leaves no
  // earlier connection in use.
  EXPECT_FALSE(client->isConnected());
}

TEST_F(SignalClientTest, HandlersGetEachObjectOnceAndAThrowingHandlerStopsOnlyThatFrame) {
  connectCloud();
  std::vector<QString> order;
  auto counting = makeSignalHandler(
      [&](const QJsonObject& m) { order.push_back("counting:" + m.value("type").toString()); });
  auto thrower = makeSignalHandler([&](const QJsonObject& m) {
    order.push_back("thrower:" + m.value("type").toString());
    if (m.value("type") == "bad") throw std::runtime_error("handler failed");
  });
  auto after = makeSignalHandler(
      [&](const QJsonObject& m) { order.push_back("after:" + m.value("type").toString()); });
  // The inbox moves to the end of the list, so a message in it shows that the handlers before it
  // have had their turn.
  client->removeHandler(inbox);
  client->addHandler(counting);
  client->addHandler(counting);  // registered once
  client->addHandler(thrower);
  client->addHandler(after);
  client->addHandler(inbox);

  peer.sendText(R"({"type":"bad"})");
  peer.sendText("not json");
  peer.sendText(R"(["type","array"])");
  peer.sendText(R"({"type":"good"})");
  ASSERT_TRUE(pumpUntil([&] { return !messages.empty(); }));
  // "bad" stops at the thrower, so neither "after" nor the inbox gets it. The plain text and the
  // JSON array reach no handler at all, and "good" then passes through the entire list.
  EXPECT_EQ(order, (std::vector<QString>{"counting:bad", "thrower:bad", "counting:good", "thrower:good",
                                         "after:good"}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].value("type"), "good");
  EXPECT_TRUE(client->isConnected());
}

TEST_F(SignalClientTest, HandlersMayChangeTheListWhileAFrameIsDelivered) {
  connectCloud();
  int lateCalls = 0;
  auto late = makeSignalHandler([&](const QJsonObject&) { ++lateCalls; });
  auto remover = makeSignalHandler([&](const QJsonObject&) {
    client->removeHandler(inbox);
    client->addHandler(late);
  });
  // Puts the remover ahead of the inbox, so the removal happens before the inbox's turn within the
  // same frame.
  client->removeHandler(inbox);
  client->addHandler(remover);
  client->addHandler(inbox);
  peer.sendText(R"({"type":"one"})");
  // The frame in flight still reaches the handler removed during its delivery, not the one added.
  ASSERT_TRUE(pumpUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(lateCalls, 0);
  peer.sendText(R"({"type":"two"})");
  ASSERT_TRUE(pumpUntil([&] { return lateCalls == 1; }));
  // Still one: the second frame went to the remover and to "late", but no longer to the inbox.
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(SignalClientTest, PingsEvery15SecondsAndSendWritesTypedObjects) {
  connectCloud();
  client->send("session.accept", QJsonObject{{"sessionId", "s1"}});
  ASSERT_TRUE(pumpUntil([&] { return peer.received.size() == 1; }));
  // The type is merged into the same flat object as the other fields and not wrapped around them.
  EXPECT_EQ(peer.received[0], (QJsonObject{{"type", "session.accept"}, {"sessionId", "s1"}}));
  // What a peer session sends through the sender interface arrives as the same JSON object.
  SignalSender& sender = *client;
  sender.send(QVariantMap{{"type", "session.offer"},
                          {"sessionId", "s1"},
                          {"sdp", QVariantMap{{"type", "offer"}, {"sdp", "v=0"}}}});
  ASSERT_TRUE(pumpUntil([&] { return peer.received.size() == 2; }));
  EXPECT_EQ(peer.received[1], (QJsonObject{{"type", "session.offer"},
                                           {"sessionId", "s1"},
                                           {"sdp", QJsonObject{{"type", "offer"}, {"sdp", "v=0"}}}}));
  peer.received.clear();
  // One millisecond short of the interval: 14999 must give no ping, and 14999 + 1 = 15000 the
  // first.
  clock.advance(Ms(14999));
  deliver(R"({"type":"pong"})");  // keeps the watchdog quiet and gives pings time to arrive
  EXPECT_EQ(peer.pings(), 0);
  clock.advance(Ms(1));
  ASSERT_TRUE(pumpUntil([&] { return peer.pings() == 1; }));
  // The next interval, up to 30000 on the clock, is counted from the previous ping and still lies
  // within the watchdog's 45 seconds.
  clock.advance(Ms(15000));
  ASSERT_TRUE(pumpUntil([&] { return peer.pings() == 2; }));
}

TEST_F(SignalClientTest, FramesSentWhileTheSocketOpensArriveInOrder) {
  // connect() returns before the handshake; what is sent at once must not be lost.
  runSync(client->connect("viewer"), kWatchdog);
  for (int i = 0; i < 3; ++i)
    client->send("session.viewer_ready", QJsonObject{{"sessionId", QString::number(i)}});
  ASSERT_TRUE(pumpUntil([&] { return peer.received.size() == 3; }));
  // The loop index was sent as the session id, so a lost or swapped frame shows at its own
  // position.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peer.received[i].value("sessionId").toString(), QString::number(i));
}

TEST_F(SignalClientTest, WatchdogDropsOnce45To55SecondsAfterTheLastFrame) {
  connectCloud();
  // Moves the last frame 7 seconds away from the moment of connecting, so a watchdog that counted
  // from the connect would be told apart from one that counts from the frame.
  clock.advance(Ms(7000));
  deliver(R"({"type":"ready"})");
  const qint64 lastFrame = clock.monotonicMs();
  // Advances second by second and stops at the first drop; the bound of 120 rounds ends the loop
  // if no drop ever comes.
  for (int i = 0; i < 120 && dropsAt.empty(); ++i) clock.advance(Ms(1000));
  ASSERT_EQ(dropsAt.size(), 1u);
  EXPECT_GT(dropsAt[0] - lastFrame, 45000);
  EXPECT_LE(dropsAt[0] - lastFrame, 55000);
  EXPECT_FALSE(client->isConnected());
  ASSERT_TRUE(pumpUntil([&] { return peer.closed == 1; }));  // the channel was closed
  const int pingsAtDrop = peer.pings();
  // Long enough for eight more ping intervals and a second watchdog period, had either timer
  // survived.
  clock.advance(Ms(120000));
  QEventLoop().processEvents();
  EXPECT_EQ(dropsAt.size(), 1u);
  EXPECT_EQ(peer.pings(), pingsAtDrop);  // timers of the dead connection stopped
}

// Sets the two ways a connection ends side by side: closed by the far end it is reported once,
// closed by its owner it is not reported. The reconnect between them also shows that a dropped
// client can be used again.
TEST_F(SignalClientTest, FarEndClosingIsOneDropButDisconnectIsNone) {
  connectCloud();
  peer.last()->close();
  ASSERT_TRUE(pumpUntil([&] { return !dropsAt.empty(); }));
  QEventLoop().processEvents();
  EXPECT_EQ(dropsAt.size(), 1u);

  connectCloud();
  runSync(client->disconnect(), kWatchdog);
  EXPECT_FALSE(client->isConnected());
  // The count includes the far end's own close above, so the disconnect brings it to 2.
  ASSERT_TRUE(pumpUntil([&] { return peer.closed == 2; }));
  clock.advance(Ms(120000));
  QEventLoop().processEvents();
  EXPECT_EQ(dropsAt.size(), 1u);
  client->send("ping");  // no channel: nothing happens
}

TEST_F(SignalClientTest, DisconnectWhileTheSocketIsStillOpeningReportsNothing) {
  // Nothing listens on the cloud port: the open fails later, after the owner disconnected.
  QTcpServer probe;
  // The system picks a free port, and closing the listener again leaves an address where
  // connections are refused.
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  config.apiBase = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
  probe.close();
  client = std::make_unique<SignalClient>(config, prefs, clock);
  client->setOnDropped([this] { dropsAt.push_back(clock.monotonicMs()); });
  runSync(client->connect("viewer"), kWatchdog);
  runSync(client->disconnect(), kWatchdog);
  QEventLoop().processEvents();
  // Advances past the watchdog's limit as well, so neither the failed open nor a leftover timer
  // may report a drop.
  clock.advance(Ms(60000));
  EXPECT_TRUE(dropsAt.empty());

  // Without the disconnect the refused open is a drop.
  runSync(client->connect("viewer"), kWatchdog);
  EXPECT_TRUE(pumpUntil([&] { return dropsAt.size() == 1; }));
}

TEST_F(SignalClientTest, LanConnectionHasNoTimers) {
  runSync(client->connectLan("127.0.0.1"), kWatchdog);
  EXPECT_TRUE(client->isConnected());
  // The client's end can be open before the peer has handled its new connection, hence the wait.
  ASSERT_TRUE(pumpUntil([&] { return peer.last() != nullptr; }));
  EXPECT_EQ(peer.urls.back().host(), "127.0.0.1");
  EXPECT_EQ(peer.urls.back().port(), peer.port());
  // Would cover eight ping intervals and the watchdog's limit on a cloud connection.
  clock.advance(Ms(120000));
  QEventLoop().processEvents();
  EXPECT_EQ(peer.pings(), 0);
  EXPECT_TRUE(dropsAt.empty());
  // The idle connection must still carry frames after all that time.
  deliver(R"({"type":"pong"})");
}

TEST_F(SignalClientTest, LanConnectFailsWithinThreeSeconds) {
  const QString text = "lan_connect_failed";
  // Nothing listens: refused at once.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 closedPort = probe.serverPort();
  probe.close();
  SignalClient refused(config, prefs, clock, closedPort);
  EXPECT_EQ(messageOf(failureOf(refused.connectLan("127.0.0.1"))), text);
  // A host that cannot form a valid address fails with the same message, so callers have one case
  // to handle.
  EXPECT_EQ(messageOf(failureOf(refused.connectLan("not a host/x"))), text);

  // Something accepts but never answers the handshake: the 3-second limit ends it.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  SignalClient stuck(config, prefs, clock, silent.serverPort());
  TaskScope scope;
  std::optional<QString> failure;
  // The client and the result are parameters and not captures: a coroutine keeps its parameters in
  // its own frame, whereas captures live in the lambda object.
  auto run = [](SignalClient& c, std::optional<QString>& out) -> Task<> {
    try {
      co_await c.connectLan("127.0.0.1");
      out = "connected";
    } catch (const std::exception& e) {
      out = QString::fromStdString(e.what());
    }
  };
  spawn(scope, run(stuck, failure), "lan");
  // The clock may move only once the attempt is under way; otherwise the limit would be counted
  // from a later moment.
  ASSERT_TRUE(pumpUntil([&] { return silent.hasPendingConnections(); }));
  // 2999 + 1 = 3000: still undecided a millisecond before the limit, failed on it.
  clock.advance(Ms(2999));
  QEventLoop().processEvents();
  EXPECT_FALSE(failure);
  clock.advance(Ms(1));
  ASSERT_TRUE(pumpUntil([&] { return failure.has_value(); }));
  EXPECT_EQ(*failure, text);
  EXPECT_FALSE(stuck.isConnected());
}

// The address lacks the bracket that closes an IPv6 host, so it is invalid before any network
// traffic. The handler records whether connect() had already returned, because an owner must not
// be told of a drop while still inside that call.
TEST_F(SignalClientTest, AUrlQtRefusesInsideOpenIsADropAfterConnectReturned) {
  config.apiBase = QStringLiteral("http://[::1");
  client = std::make_unique<SignalClient>(config, prefs, clock);
  bool returned = false;
  std::vector<bool> returnedAtDrop;
  client->setOnDropped([&] { returnedAtDrop.push_back(returned); });
  runSync(client->connect("viewer"), kWatchdog);
  returned = true;
  ASSERT_TRUE(pumpUntil([&] { return !returnedAtDrop.empty(); }));
  EXPECT_EQ(returnedAtDrop, std::vector<bool>{true});
  EXPECT_FALSE(client->isConnected());
}

// The LAN attempt is started but not awaited, so the disconnect arrives while it is still opening.
// The waiting call then has to fail; it must neither hang nor report a connection its owner has
// given up.
TEST_F(SignalClientTest, LanConnectOvertakenByADisconnectFails) {
  std::optional<QString> outcome;
  TaskScope scope;
  spawn(scope, recordOutcome(client->connectLan("127.0.0.1"), &outcome), "lan");
  runSync(client->disconnect(), kWatchdog);
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, "lan_connect_failed");
  EXPECT_FALSE(client->isConnected());
}

TEST_F(SignalClientTest, DestroyedWhileACallIsSuspended) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  auto stuck = std::make_unique<SignalClient>(config, prefs, clock, silent.serverPort());
  std::optional<QString> outcome;
  TaskScope scope;
  spawn(scope, recordOutcome(stuck->connectLan("127.0.0.1"), &outcome), "lan");
  ASSERT_TRUE(pumpUntil([&] { return silent.hasPendingConnections(); }));
  // Destroys the client while its coroutine is suspended in the handshake. The call must resume
  // with an error of its own and not go on with members that are gone.
  stuck.reset();
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, "object_destroyed");
  // The fixture's client shares this clock but never connected in this test, so a remaining timer
  // would belong to the destroyed one.
  EXPECT_EQ(clock.pendingTimers(), 0u) << "the handshake limit ended with the call";
}

}  // namespace
}  // namespace halvoren::test
