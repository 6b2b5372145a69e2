// The /ws relay of the real executable: ringing, relaying, hang-ups, disconnects, and who
// may say what.
#include "cloud_test_support.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

QJsonObject msg(const char* type, const QString& sessionId, QJsonObject extra = {}) {
  extra.insert("type", type);
  extra.insert("sessionId", sessionId);
  return extra;
}

class CloudSignalling : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = registerAccount(api, "host");
    viewerAccount = registerAccount(api, "viewer");
    device = createDevice(api, owner);
  }

  // An agent online for `device` and a viewer connection of `viewerAccount`.
  void connectBoth() {
    ASSERT_TRUE(agent.open(agentUrl(ws, owner, device)));
    ASSERT_TRUE(agent.waitFor("ready"));
    ASSERT_TRUE(viewer.open(viewerUrl(viewerWs, viewerAccount)));
  }

  ApiReply startSession() {
    return api.post("/api/v1/sessions", {{"deviceCode", device.code}, {"password", device.password}},
                    viewerAccount.token);
  }

  // Rings, accepts and binds the viewer; returns the session id.
  QString ringAndAccept() {
    const ApiReply r = startSession();
    EXPECT_EQ(r.status, 200) << r.raw.constData();
    const QString sid = r.body.value("session").toObject().value("id").toString();
    const auto incoming = agent.waitFor("session.incoming");
    EXPECT_TRUE(incoming.has_value());
    if (incoming) {
      EXPECT_EQ(incoming->value("session").toObject().value("id").toString(), sid);
    }
    agent.send(msg("session.accept", sid));
    EXPECT_TRUE(agent.waitFor("session.accepted"));
    viewer.send(msg("session.viewer_ready", sid));
    EXPECT_TRUE(viewer.waitFor("session.accepted"));
    EXPECT_TRUE(agent.waitFor("session.viewer_ready"));
    return sid;
  }

  ApiClient api{sharedCloud().baseUrl()};
  // Agents and viewers may be on different nodes of one service; REST calls go to the viewers'.
  QString ws = sharedAgentCloud().wsUrl();
  QString viewerWs = sharedCloud().wsUrl();
  TestAccount owner;
  TestAccount viewerAccount;
  TestDevice device;
  WsPeer agent;
  WsPeer viewer;
};

TEST_F(CloudSignalling, RingAcceptRelayAndHangUp) {
  connectBoth();
  EXPECT_TRUE(api.get("/api/v1/devices", owner.token)
                  .body.value("devices")
                  .toArray()[0]
                  .toObject()
                  .value("online")
                  .toBool());

  const ApiReply start = startSession();
  ASSERT_EQ(start.status, 200) << start.raw.constData();
  const QString sid = start.body.value("session").toObject().value("id").toString();
  ASSERT_FALSE(sid.isEmpty());
  EXPECT_EQ(start.body.value("iceServers").toArray().size(), 2);

  const auto incoming = agent.waitFor("session.incoming");
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->value("session").toObject().value("id").toString(), sid);

  agent.send(msg("session.accept", sid));
  const auto acceptedA = agent.waitFor("session.accepted");
  ASSERT_TRUE(acceptedA);
  EXPECT_EQ(acceptedA->value("sessionId").toString(), sid);
  EXPECT_EQ(acceptedA->value("deviceId").toString(), device.id);
  const QJsonArray agentIce = acceptedA->value("iceServers").toArray();
  ASSERT_EQ(agentIce.size(), 2);
  // The agent's TURN credentials are its own account's.
  EXPECT_TRUE(agentIce[1].toObject().value("username").toString().endsWith(":" + owner.userId));
  // A repeated accept must not restart the agent's side a second time: the answer to a later
  // ping comes back with no second "session.accepted" ahead of it.
  agent.send(msg("session.accept", sid));
  agent.send({{"type", "ping"}});
  EXPECT_TRUE(agent.waitForWithout("pong", {"session.accepted"}));

  // The viewer had not spoken yet: what it is owed waits and arrives once it does.
  viewer.send(msg("session.viewer_ready", sid));
  const auto acceptedV = viewer.waitFor("session.accepted");
  ASSERT_TRUE(acceptedV);
  EXPECT_EQ(acceptedV->value("sessionId").toString(), sid);
  ASSERT_TRUE(agent.waitFor("session.viewer_ready"));

  const QJsonObject sdpOffer{{"type", "offer"}, {"sdp", "v=0 offer"}};
  agent.send(
      msg("session.offer", sid, {{"sdp", sdpOffer}, {"iceServers", QJsonArray{1}}, {"deviceId", "x"}}));
  const auto offer = viewer.waitFor("session.offer");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->value("sdp").toObject(), sdpOffer);
  // Only the fields the other side reads travel on.
  EXPECT_FALSE(offer->contains("iceServers"));
  EXPECT_FALSE(offer->contains("deviceId"));

  viewer.send(msg("session.answer", sid, {{"sdp", QJsonObject{{"type", "answer"}, {"sdp", "v=0 answer"}}}}));
  ASSERT_TRUE(agent.waitFor("session.answer"));
  const QJsonObject cand{
      {"candidate", "candidate:1 1 UDP 1 127.0.0.1 5000 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
  agent.send(msg("session.ice_candidate", sid, {{"candidate", cand}}));
  viewer.send(msg("session.ice_candidate", sid, {{"candidate", cand}}));
  EXPECT_EQ(viewer.waitFor("session.ice_candidate")->value("candidate").toObject(), cand);
  EXPECT_EQ(agent.waitFor("session.ice_candidate")->value("candidate").toObject(), cand);

  agent.send(msg("session.connected", sid, {{"mode", "relay"}}));
  const auto connected = viewer.waitFor("session.connected");
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->value("mode").toString(), "relay");

  // A connected device is busy for everyone else.
  const ApiReply busy = startSession();
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.error(), "device_busy");

  viewer.send(msg("session.hangup", sid));
  const auto ended = agent.waitFor("session.ended");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value("sessionId").toString(), sid);
  EXPECT_EQ(ended->value("reason").toString(), "hangup");

  // The session is gone: nothing more is relayed for it.
  agent.send(msg("session.offer", sid, {{"sdp", sdpOffer}}));
  const auto refused = agent.waitFor("error");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->value("error").toString(), "session_not_found");

  // And the device can be reached again. The viewer's first word from the next session leaves
  // the agent's side after that offer would have, with no offer ahead of it.
  const ApiReply again = startSession();
  ASSERT_EQ(again.status, 200) << again.raw.constData();
  const QString next = again.body.value("session").toObject().value("id").toString();
  ASSERT_TRUE(agent.waitFor("session.incoming"));
  agent.send(msg("session.accept", next));
  ASSERT_TRUE(agent.waitFor("session.accepted"));
  viewer.send(msg("session.viewer_ready", next));
  const auto acceptedAgain = viewer.waitForWithout("session.accepted", {"session.offer"});
  ASSERT_TRUE(acceptedAgain);
  EXPECT_EQ(acceptedAgain->value("sessionId").toString(), next);
}

struct DropCase {
  const char* name;
  bool agentDrops;
  const char* reason;
};

class CloudSignallingDrops : public CloudSignalling, public ::testing::WithParamInterface<DropCase> {};

TEST_P(CloudSignallingDrops, OtherSideLearnsWhy) {
  connectBoth();
  const QString sid = ringAndAccept();
  WsPeer& leaving = GetParam().agentDrops ? agent : viewer;
  WsPeer& staying = GetParam().agentDrops ? viewer : agent;
  leaving.close();
  const auto ended = staying.waitFor("session.ended");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value("sessionId").toString(), sid);
  EXPECT_EQ(ended->value("reason").toString(), GetParam().reason);
  if (GetParam().agentDrops) {
    EXPECT_EQ(startSession().error(), "agent_offline");
  }
}

INSTANTIATE_TEST_SUITE_P(Disconnects, CloudSignallingDrops,
                         ::testing::Values(DropCase{"AgentGoesAway", true, "agent_disconnected"},
                                           DropCase{"ViewerGoesAway", false, "viewer_disconnected"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudSignalling, RestEndAndFailureReachTheOtherSide) {
  connectBoth();
  QString sid = ringAndAccept();
  EXPECT_EQ(api.post("/api/v1/sessions/" + sid + "/end", {{"reason", "hangup"}}, viewerAccount.token).status,
            200);
  EXPECT_EQ(agent.waitFor("session.ended")->value("reason").toString(), "hangup");
  // A stranger cannot end someone else's session.
  sid = ringAndAccept();
  const TestAccount stranger = registerAccount(api, "stranger");
  EXPECT_EQ(api.post("/api/v1/sessions/" + sid + "/end", {}, stranger.token).status, 404);
  agent.send(msg("session.fail", sid, {{"error", "ice_failed"}}));
  const auto failed = viewer.waitFor("session.failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value("error").toString(), "ice_failed");
}

TEST_F(CloudSignalling, NewerAgentConnectionSupersedesTheOlder) {
  connectBoth();
  const QString sid = ringAndAccept();
  WsPeer second;
  ASSERT_TRUE(second.open(agentUrl(ws, owner, device)));
  ASSERT_TRUE(second.waitFor("ready"));
  EXPECT_EQ(agent.waitFor("session.ended")->value("reason").toString(), "superseded");
  EXPECT_TRUE(agent.waitClosed());
  EXPECT_EQ(agent.closeCode(), 4000);
  EXPECT_EQ(viewer.waitFor("session.ended")->value("reason").toString(), "agent_reconnected");
  // Rings go to the newer connection now.
  EXPECT_EQ(startSession().status, 200);
  EXPECT_TRUE(second.waitFor("session.incoming"));
}

TEST_F(CloudSignalling, LogoutClosesTheConnectionsOfThatSignIn) {
  connectBoth();
  ringAndAccept();
  EXPECT_EQ(api.post("/api/v1/auth/logout", {}, viewerAccount.token).status, 200);
  EXPECT_TRUE(viewer.waitClosed());
  EXPECT_EQ(agent.waitFor("session.ended")->value("reason").toString(), "viewer_disconnected");
  // The agent signed in separately and stays.
  agent.send({{"type", "ping"}});
  EXPECT_TRUE(agent.waitFor("pong"));
}

TEST_F(CloudSignalling, PingIsAnswered) {
  connectBoth();
  viewer.send({{"type", "ping"}});
  agent.send({{"type", "ping"}});
  EXPECT_TRUE(viewer.waitFor("pong"));
  EXPECT_TRUE(agent.waitFor("pong"));
}

TEST_F(CloudSignalling, UpgradeRefusesWhoMayNotConnect) {
  const TestAccount intruder = registerAccount(api, "intruder");
  struct Attempt {
    const char* name;
    QString url;
  } attempts[] = {
      {"no token", ws + "?role=viewer"},
      {"forged token", ws + "?token=AAAA&role=viewer"},
      {"unknown role", ws + "?token=" + owner.token + "&role=admin"},
      {"agent without device", ws + "?token=" + owner.token + "&role=agent"},
      // An agent may only register a device of its own account.
      {"someone else's device", agentUrl(ws, intruder, device)},
      // The same through another path: only /ws upgrades, and it checks everything.
      {"other path", agentUrl(ws, intruder, device).replace("/ws?", "/api/v1/ws?")},
      {"other path, own token", viewerUrl(ws, owner).replace("/ws?", "/anything?")},
  };
  for (const Attempt& a : attempts) {
    WsPeer peer;
    EXPECT_FALSE(peer.open(a.url)) << a.name;
  }
  // Nothing was adopted behind a refused handshake either. A connection opened after them is
  // registered, and greeted, after anything they would have registered.
  WsPeer later;
  ASSERT_TRUE(later.open(viewerUrl(ws, owner)));
  ASSERT_TRUE(later.waitFor("ready"));
  EXPECT_FALSE(api.get("/api/v1/devices", owner.token)
                   .body.value("devices")
                   .toArray()[0]
                   .toObject()
                   .value("online")
                   .toBool());
  // The real owner is still welcome.
  ASSERT_TRUE(agent.open(agentUrl(ws, owner, device)));
  EXPECT_TRUE(agent.waitFor("ready"));
}

TEST_F(CloudSignalling, NobodyInjectsIntoAnotherSession) {
  connectBoth();
  const QString sid = ringAndAccept();
  const QJsonObject sdp{{"type", "answer"}, {"sdp", "x"}};

  // Another account's viewer.
  const TestAccount other = registerAccount(api, "other");
  WsPeer outsider;
  ASSERT_TRUE(outsider.open(viewerUrl(viewerWs, other)));
  outsider.send(msg("session.answer", sid, {{"sdp", sdp}}));
  outsider.send(msg("session.hangup", sid));
  // One refusal for each message, so both were handled before the rightful pair speaks below.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(outsider.waitFor("error")->value("error").toString(), "session_not_found");

  // The same account, but a connection other than the one that took the session.
  WsPeer sibling;
  ASSERT_TRUE(sibling.open(viewerUrl(viewerWs, viewerAccount)));
  sibling.send(msg("session.answer", sid, {{"sdp", sdp}}));
  EXPECT_EQ(sibling.waitFor("error")->value("error").toString(), "session_not_found");

  // An agent of another device of the same owner.
  const TestDevice second = createDevice(api, owner);
  WsPeer otherAgent;
  ASSERT_TRUE(otherAgent.open(agentUrl(ws, owner, second)));
  otherAgent.send(msg("session.offer", sid, {{"sdp", sdp}}));
  otherAgent.send(msg("session.hangup", sid));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(otherAgent.waitFor("error")->value("error").toString(), "session_not_found");

  // A viewer may not speak the agent's part, even in its own session.
  viewer.send(msg("session.offer", sid, {{"sdp", sdp}}));
  viewer.send(msg("session.accept", sid));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(viewer.waitFor("error")->value("error").toString(), "unknown_type");

  // The rightful pair still talks, and the first each side hears from the other is the other's
  // own message: nothing an intruder sent was relayed, and nothing ended the session.
  const QJsonObject rightfulAnswer{{"type", "answer"}, {"sdp", "rightful answer"}};
  viewer.send(msg("session.answer", sid, {{"sdp", rightfulAnswer}}));
  const auto answer = agent.waitForWithout("session.answer", {"session.ended"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value("sdp").toObject(), rightfulAnswer);
  const QJsonObject rightfulOffer{{"type", "offer"}, {"sdp", "rightful offer"}};
  agent.send(msg("session.offer", sid, {{"sdp", rightfulOffer}}));
  const auto offer = viewer.waitForWithout("session.offer", {"session.ended"});
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->value("sdp").toObject(), rightfulOffer);
}

struct BadFrame {
  const char* name;
  QString text;
  const char* error;  // nullptr: the connection is closed instead
};

class CloudSignallingBadInput : public CloudSignalling, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(CloudSignallingBadInput, IsRefusedWithoutHarm) {
  // Every node of the service answers the same.
  QStringList nodes{viewerWs};
  if (ws != viewerWs) nodes << ws;
  for (const QString& node : nodes) {
    SCOPED_TRACE(node.toStdString());
    WsPeer peer;
    ASSERT_TRUE(peer.open(viewerUrl(node, viewerAccount)));
    peer.sendRaw(GetParam().text);
    if (GetParam().error) {
      const auto e = peer.waitFor("error");
      ASSERT_TRUE(e);
      EXPECT_EQ(e->value("error").toString(), GetParam().error);
      peer.send({{"type", "ping"}});
      EXPECT_TRUE(peer.waitFor("pong"));
    } else {
      EXPECT_TRUE(peer.waitClosed());
    }
  }
  // The service itself is unharmed.
  EXPECT_EQ(api.get("/api/v1/auth/me", viewerAccount.token).status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CloudSignallingBadInput,
    ::testing::Values(
        BadFrame{"NotJson", "hello", "invalid_json"}, BadFrame{"NotAnObject", "[1,2,3]", "not_an_object"},
        BadFrame{"TooDeep", "{\"a\":" + QString(100, '[') + QString(100, ']') + "}", "json_too_deep"},
        BadFrame{"UnknownType", R"({"type":"bogus"})", "unknown_type"},
        BadFrame{"NoType", R"({"sessionId":"x"})", "unknown_type"},
        BadFrame{"Oversized", "{\"type\":\"ping\",\"pad\":\"" + QString(70 * 1024, 'x') + "\"}", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvoren::test
