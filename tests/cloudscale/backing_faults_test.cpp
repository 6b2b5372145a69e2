// The database and Redis going away under a running deployment and coming back: requests
// that need them are refused at once with a code a client can retry on, what does not need
// them carries on, and no node has to be restarted afterwards.
#include "cross_node_session.h"
#include "support/event_pump.h"

#include <QElapsedTimer>

#include <csignal>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// Polls until the node answers the call with 200 again (a hang guard only).
bool answersAgain(ApiClient& api, const QString& token) {
  QElapsedTimer limit;
  limit.start();
  while (limit.elapsed() < kHangLimitMs) {
    if (api.get("/api/v1/auth/me", token).status == 200) return true;
  }
  return false;
}

void expectUnavailable(const ApiReply& r) {
  EXPECT_EQ(r.status, 503) << r.raw.constData();
  EXPECT_EQ(r.error(), "service_unavailable");
}

void expectHeartbeat(WsPeer& peer) {
  peer.send(QJsonObject{{"type", "ping"}});
  EXPECT_TRUE(peer.waitFor("pong"));
}

TEST_F(CrossNodeSession, PostgresRestartNeedsNoNodeRestart) {
  struct Outage {
    const char* name;
    int requestsDuring;
  };
  // Quiet: the first statement afterwards meets the dead connection, opens a new one and
  // runs again. Busy: every request of the outage fails at once, yet the next one after
  // it finds the database.
  for (const Outage& outage : {Outage{"quiet", 0}, Outage{"busy", 8}}) {
    SCOPED_TRACE(outage.name);
    postgres.stop();
    for (int i = 0; i < outage.requestsDuring; ++i) {
      expectUnavailable(rest(i % 2).get("/api/v1/auth/me", viewerAccount.token));
      expectUnavailable(rest(i % 2).post(
          "/api/v1/devices", {{"name", "x"}, {"password", "devpass1"}, {"platform", "linux"}}, owner.token));
    }
    // The session's relay and the connections' heartbeats need no database.
    EXPECT_TRUE(relaysAgain(agent, viewer, sid));
    expectHeartbeat(viewer);
    expectHeartbeat(agent);
    ASSERT_TRUE(postgres.startAgain()) << postgres.log().toStdString();
    for (int i = 0; i < 2; ++i) {
      if (outage.requestsDuring == 0) {
        EXPECT_EQ(rest(i).get("/api/v1/auth/me", viewerAccount.token).status, 200)
            << "node " << i << "\n"
            << node(i).output().toStdString();
      } else {
        EXPECT_TRUE(answersAgain(rest(i), viewerAccount.token)) << "node " << i;
      }
    }
  }
  // Writes too, and a new session across the nodes.
  const TestAccount late = registerAccount(rest(0), "after-outage");
  EXPECT_EQ(rest(1).get("/api/v1/auth/me", late.token).status, 200);
  EXPECT_EQ(
      rest(1).post("/api/v1/sessions/" + sid + "/end", {{"reason", "hangup"}}, viewerAccount.token).status,
      200);
  EXPECT_EQ(agent.waitFor("session.ended")->value("reason").toString(), "hangup");
  EXPECT_EQ(startAgain(0).status, 200);
  EXPECT_TRUE(agent.waitFor("session.incoming"));
}

TEST_F(CrossNodeSession, RedisRestartNeedsNoNodeRestart) {
  const TestDevice late = createDevice(rest(1), owner);
  redis.stop(/*keepData=*/true);
  // An agent that comes online meanwhile cannot be claimed yet; it is, once Redis is back.
  WsPeer lateAgent;
  ASSERT_TRUE(lateAgent.open(agentUrl(node(0).wsUrl(), owner, late)));
  ASSERT_TRUE(lateAgent.waitFor("ready"));
  // Needs only the database: answered as ever.
  EXPECT_EQ(rest(1).get("/api/v1/auth/me", viewerAccount.token).status, 200);
  EXPECT_EQ(rest(0).get("/api/v1/devices", owner.token).status, 200);
  expectHeartbeat(viewer);
  expectHeartbeat(agent);
  // Needs the shared attempt counts and the device's claim: refused at once.
  expectUnavailable(startAgain(1));
  expectUnavailable(startAgain(0));

  ASSERT_TRUE(redis.startAgain()) << redis.log().toStdString();
  // The bus links come back by themselves, both ways.
  EXPECT_TRUE(relaysAgain(agent, viewer, sid));
  EXPECT_TRUE(relaysAgain(viewer, agent, sid));
  viewer.send(sessionMessage("session.hangup", sid));
  EXPECT_EQ(agent.waitFor("session.ended")->value("reason").toString(), "hangup");
  // The device rings again from the other node, the attempt counts work again.
  const ApiReply r = startAgain(1);
  EXPECT_EQ(r.status, 200) << r.raw.constData();
  EXPECT_TRUE(agent.waitFor("session.incoming"));
  QElapsedTimer limit;
  limit.start();
  ApiReply toLate;
  do {
    toLate = rest(1).post("/api/v1/sessions", {{"deviceCode", late.code}, {"password", late.password}},
                          viewerAccount.token);
  } while (toLate.error() == "agent_offline" && limit.elapsed() < kHangLimitMs);
  EXPECT_EQ(toLate.status, 200) << toLate.raw.constData();
  EXPECT_TRUE(lateAgent.waitFor("session.incoming"));
}

TEST_F(CrossNodeSession, RedisThatLostItsDataIsToldEverythingAgain) {
  // A second session, rung and accepted, whose viewer has not spoken for it yet: it can
  // find the session only through its record.
  const TestDevice second = createDevice(rest(1), owner);
  WsPeer secondAgent;
  ASSERT_TRUE(secondAgent.open(agentUrl(node(0).wsUrl(), owner, second)));
  ASSERT_TRUE(secondAgent.waitFor("ready"));
  const ApiReply rung = rest(1).post(
      "/api/v1/sessions", {{"deviceCode", second.code}, {"password", second.password}}, viewerAccount.token);
  ASSERT_EQ(rung.status, 200) << rung.raw.constData();
  const QString quietSid = rung.body.value("session").toObject().value("id").toString();
  ASSERT_TRUE(secondAgent.waitFor("session.incoming"));
  secondAgent.send(sessionMessage("session.accept", quietSid));
  ASSERT_TRUE(secondAgent.waitFor("session.accepted"));

  redis.stop(/*keepData=*/false);
  ASSERT_TRUE(redis.startAgain()) << redis.log().toStdString();

  // The session that was running goes on, both ways.
  EXPECT_TRUE(relaysAgain(agent, viewer, sid));
  EXPECT_TRUE(relaysAgain(viewer, agent, sid));
  // The nodes wrote their records again: the viewer binds to the quiet session.
  WsPeer secondViewer;
  ASSERT_TRUE(secondViewer.open(viewerUrl(node(1).wsUrl(), viewerAccount)));
  QElapsedTimer limit;
  limit.start();
  bool bound = false;
  while (!bound && limit.elapsed() < kHangLimitMs) {
    secondViewer.send(sessionMessage("session.viewer_ready", quietSid));
    bound = secondViewer.waitForWithin("session.accepted", 200).has_value();
  }
  EXPECT_TRUE(bound) << "the session's record did not come back";
  EXPECT_TRUE(secondAgent.waitFor("session.viewer_ready"));
  // And their claims: the first device rings again from the other node.
  viewer.send(sessionMessage("session.hangup", sid));
  EXPECT_EQ(agent.waitFor("session.ended")->value("reason").toString(), "hangup");
  const ApiReply again = startAgain(1);
  EXPECT_EQ(again.status, 200) << again.raw.constData();
  ASSERT_TRUE(agent.waitFor("session.incoming"));

  // Nobody was told a session ended meanwhile; and a node that dies now is still noticed.
  for (WsPeer* peer : {&viewer, &secondViewer}) {
    peer->send({{"type", "ping"}});
    EXPECT_TRUE(peer->waitForWithout("pong", {"session.ended"}));
  }
  ::kill(static_cast<pid_t>(node(0).pid()), SIGKILL);
  const auto ended = secondViewer.waitFor("session.ended");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value("sessionId").toString(), quietSid);
  EXPECT_EQ(ended->value("reason").toString(), "agent_disconnected");
}

}  // namespace
}  // namespace halvoren::test
