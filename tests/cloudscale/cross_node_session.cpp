/*
 * Builds one live session across two service nodes and gives tests the steps to probe it. SetUp
 * starts both stores, then the nodes that are given their URLs, then opens the sockets and hands
 * them to connectSession, which walks the handshake. Tests disturb the stores or nodes afterwards
 * and use relaysAgain or startAgain to see what still works.
 */
#include "cross_node_session.h"

#include "support/event_pump.h"

#include <QElapsedTimer>

#include <iostream>

namespace halvoren::test {

QJsonObject sessionMessage(const char* type, const QString& sessionId) {
  return QJsonObject{{"type", type}, {"sessionId", sessionId}};
}

QString connectSession(ApiClient& api, const TestAccount& viewerAccount, const TestDevice& device,
                       WsPeer& agent, WsPeer& viewer) {
  const ApiReply r = api.post(
      "/api/v1/sessions", {{"deviceCode", device.code}, {"password", device.password}}, viewerAccount.token);
  // Failed checks here are non-fatal, since gtest's ASSERT macros need a void function; a refused
  // start therefore carries on with an empty id.
  EXPECT_EQ(r.status, 200) << r.raw.constData();
  const QString sid = r.body.value("session").toObject().value("id").toString();
  EXPECT_TRUE(agent.waitFor("session.incoming"));
  agent.send(sessionMessage("session.accept", sid));
  EXPECT_TRUE(agent.waitFor("session.accepted"));
  viewer.send(sessionMessage("session.viewer_ready", sid));
  EXPECT_TRUE(viewer.waitFor("session.accepted"));
  EXPECT_TRUE(agent.waitFor("session.viewer_ready"));
  return sid;
}

bool relaysAgain(WsPeer& from, WsPeer& to, const QString& sessionId) {
  QJsonObject candidate = sessionMessage("session.ice_candidate", sessionId);
  candidate.insert("candidate", QJsonObject{{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}});
  QElapsedTimer limit;
  limit.start();
  // The limit is checked between tries only, so the last wait may run past it. Several candidates
  // may have been sent by then, and later ones can still reach `to`.
  while (limit.elapsed() < kHangLimitMs) {
    from.send(candidate);
    if (to.waitForWithin("session.ice_candidate", 200)) return true;
  }
  return false;
}

void CrossNodeSession::SetUp() {
  ASSERT_TRUE(postgres.start()) << postgres.log().toStdString();
  ASSERT_TRUE(redis.start()) << redis.log().toStdString();
  const QStringList args{"--database", postgres.url(), "--redis", redis.url(), "--lease", "1"};
  for (int i = 0; i < 2; ++i) {
    nodes[i] = std::make_unique<CloudServiceProcess>(dir.filePath(QString::number(i)), args);
    ASSERT_TRUE(nodes[i]->start()) << nodes[i]->output().toStdString();
    apis[i] = std::make_unique<ApiClient>(nodes[i]->baseUrl());
  }
  owner = registerAccount(rest(1), "fault-host");
  viewerAccount = registerAccount(rest(1), "fault-viewer");
  device = createDevice(rest(1), owner);
  ASSERT_TRUE(agent.open(agentUrl(node(0).wsUrl(), owner, device)));
  ASSERT_TRUE(agent.waitFor("ready"));
  ASSERT_TRUE(viewer.open(viewerUrl(node(1).wsUrl(), viewerAccount)));
  ASSERT_TRUE(viewer.waitFor("ready"));
  sid = connectSession(rest(1), viewerAccount, device, agent, viewer);
}

void CrossNodeSession::TearDown() {
  if (!HasFailure()) return;
  for (int i = 0; i < 2; ++i) {
    // A fatal failure in SetUp skips the test body but still comes here, so a node may never have
    // been created.
    if (nodes[i]) std::cerr << "--- node " << i << "\n" << nodes[i]->output().toStdString();
  }
}

// Returns the reply unchecked, so a caller can expect a refusal as well as a 200.
ApiReply CrossNodeSession::startAgain(int restNode) {
  return rest(restNode).post("/api/v1/sessions", {{"deviceCode", device.code}, {"password", device.password}},
                             viewerAccount.token);
}

}  // namespace halvoren::test
