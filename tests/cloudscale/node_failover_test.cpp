// A node killed without a goodbye: the others hear of it from its missing beats, long
// before its lease would run out, and tell the other side of every session it was part of.
#include "cross_node_session.h"
#include "node_watch.h"

#include "support/event_pump.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

namespace halvoren::test {
namespace {

using cloud::NodeWatch;

// Two accounts and three devices of the owner, arranged across two nodes: session 1's agent on
// `away` and its viewer on `staying`, session 2 the other way round, and an idle agent on `away`
// with no session. `away` is the node the test then takes out.
struct CrossedSessions {
  CrossedSessions(CloudServiceProcess& away, CloudServiceProcess& staying, const char* hostTag,
                  const char* viewerTag)
      : onAway(away.baseUrl()),
        onStaying(staying.baseUrl()),
        owner(registerAccount(onStaying, hostTag)),
        viewerAccount(registerAccount(onStaying, viewerTag)),
        homeThere(createDevice(onStaying, owner)),
        homeHere(createDevice(onStaying, owner)),
        idleThere(createDevice(onStaying, owner)) {
    opened = agent1.open(agentUrl(away.wsUrl(), owner, homeThere)) &&
             agent2.open(agentUrl(staying.wsUrl(), owner, homeHere)) &&
             idleAgent.open(agentUrl(away.wsUrl(), owner, idleThere)) && agent1.waitFor("ready") &&
             agent2.waitFor("ready") && idleAgent.waitFor("ready") &&
             viewer1.open(viewerUrl(staying.wsUrl(), viewerAccount)) &&
             viewer2.open(viewerUrl(away.wsUrl(), viewerAccount));
    if (!opened) return;
    sid1 = connectSession(onStaying, viewerAccount, homeThere, agent1, viewer1);
    sid2 = connectSession(onAway, viewerAccount, homeHere, agent2, viewer2);
  }

  ApiClient onAway;
  ApiClient onStaying;
  TestAccount owner;
  TestAccount viewerAccount;
  TestDevice homeThere;
  TestDevice homeHere;
  TestDevice idleThere;
  WsPeer agent1, viewer1, agent2, viewer2, idleAgent;
  bool opened = false;
  QString sid1;
  QString sid2;
};

TEST(NodeFailover, PeersOnBothSidesAreToldBeforeTheLeaseRunsOut) {
  ScaleBackends& b = scaleBackends();
  ASSERT_TRUE(b.up);
  // A lease far beyond the waits' hang guard: whatever tells the survivors, it is not the
  // lease running out.
  const QStringList args{"--database", b.postgres.url(), "--redis", b.redis.url(), "--lease", "120"};
  QTemporaryDir dir;
  CloudServiceProcess dying(dir.filePath("dying"), args);
  CloudServiceProcess staying(dir.filePath("staying"), args);
  ASSERT_TRUE(dying.start()) << dying.output().toStdString();
  ASSERT_TRUE(staying.start()) << staying.output().toStdString();
  struct LogOnFailure {
    CloudServiceProcess& node;
    ~LogOnFailure() {
      if (::testing::Test::HasFailure()) std::cerr << "--- staying node\n" << node.output().toStdString();
    }
  } log{staying};
  CrossedSessions scene(dying, staying, "failover-host", "failover-viewer");
  ASSERT_TRUE(scene.opened);
  auto& [onDying, onStaying, owner, viewerAccount, homeThere, homeHere, idleThere, agent1, viewer1, agent2,
         viewer2, idleAgent, opened, sid1, sid2] = scene;

  ::kill(static_cast<pid_t>(dying.pid()), SIGKILL);
  // Session 1's agent notices first (its socket closes) and comes back on the staying node
  // before that node has heard anything; its viewer must be told all the same.
  ASSERT_TRUE(agent1.waitClosed());
  WsPeer agent1Again;
  ASSERT_TRUE(agent1Again.open(agentUrl(staying.wsUrl(), owner, homeThere)));
  ASSERT_TRUE(agent1Again.waitFor("ready"));

  const auto toViewer = viewer1.waitFor("session.ended");
  EXPECT_TRUE(toViewer);
  EXPECT_EQ(toViewer.value_or(QJsonObject{}).value("sessionId").toString(), sid1);
  EXPECT_EQ(toViewer.value_or(QJsonObject{}).value("reason").toString(), "agent_disconnected");
  const auto toAgent = agent2.waitFor("session.ended");
  ASSERT_TRUE(toAgent);
  EXPECT_EQ(toAgent->value("sessionId").toString(), sid2);
  EXPECT_EQ(toAgent->value("reason").toString(), "viewer_disconnected");

  // The dead node's claims stopped counting with it; the agent that came back rings.
  const auto start = [&](const TestDevice& d) {
    return onStaying.post("/api/v1/sessions", {{"deviceCode", d.code}, {"password", d.password}},
                          viewerAccount.token);
  };
  EXPECT_EQ(start(idleThere).error(), "agent_offline");
  EXPECT_EQ(start(homeThere).status, 200);
  EXPECT_TRUE(agent1Again.waitFor("session.incoming"));
}

// A node whose beats stopped for a while (frozen, not dead) is given up by the other, which
// tells its own sides; once it runs again it learns of it, tells its sides the same, and its
// agents can be reached again at once, not at its next renewal.
TEST(NodeFailover, NodeJudgedDeadWronglyLearnsOfItAndAnswersForIt) {
  ScaleBackends& b = scaleBackends();
  ASSERT_TRUE(b.up);
  // Renewals far apart: only the node's own reaction takes its lease back in time.
  const QStringList args{"--database", b.postgres.url(), "--redis", b.redis.url(), "--lease", "120"};
  QTemporaryDir dir;
  CloudServiceProcess late(dir.filePath("late"), args);
  CloudServiceProcess staying(dir.filePath("staying"), args);
  ASSERT_TRUE(late.start()) << late.output().toStdString();
  ASSERT_TRUE(staying.start()) << staying.output().toStdString();
  struct LogOnFailure {
    CloudServiceProcess& a;
    CloudServiceProcess& b;
    ~LogOnFailure() {
      if (!::testing::Test::HasFailure()) return;
      std::cerr << "--- late node\n"
                << a.output().toStdString() << "--- staying node\n"
                << b.output().toStdString();
    }
  } log{late, staying};
  CrossedSessions scene(late, staying, "late-host", "late-viewer");
  ASSERT_TRUE(scene.opened);
  auto& [onLate, onStaying, owner, viewerAccount, homeThere, homeHere, idleThere, agent1, viewer1, agent2,
         viewer2, idleAgent, opened, sid1, sid2] = scene;

  ::kill(static_cast<pid_t>(late.pid()), SIGSTOP);
  // The staying node gives it up and tells its own sides.
  const auto toViewer1 = viewer1.waitFor("session.ended");
  const auto toAgent2 = agent2.waitFor("session.ended");
  ::kill(static_cast<pid_t>(late.pid()), SIGCONT);
  ASSERT_TRUE(toViewer1);
  ASSERT_TRUE(toAgent2);
  EXPECT_EQ(toViewer1->value("sessionId").toString(), sid1);
  EXPECT_EQ(toAgent2->value("sessionId").toString(), sid2);

  // The late node tells its sides of the same sessions.
  const auto toAgent1 = agent1.waitFor("session.ended");
  ASSERT_TRUE(toAgent1);
  EXPECT_EQ(toAgent1->value("sessionId").toString(), sid1);
  EXPECT_EQ(toAgent1->value("reason").toString(), "viewer_disconnected");
  const auto toViewer2 = viewer2.waitFor("session.ended");
  ASSERT_TRUE(toViewer2);
  EXPECT_EQ(toViewer2->value("sessionId").toString(), sid2);
  EXPECT_EQ(toViewer2->value("reason").toString(), "agent_disconnected");
  // Its agents ring from the other node again.
  QElapsedTimer limit;
  limit.start();
  ApiReply rung;
  do {
    rung =
        onStaying.post("/api/v1/sessions", {{"deviceCode", idleThere.code}, {"password", idleThere.password}},
                       viewerAccount.token);
  } while (rung.error() == "agent_offline" && limit.elapsed() < kHangLimitMs);
  EXPECT_EQ(rung.status, 200) << rung.raw.constData();
  EXPECT_TRUE(idleAgent.waitFor("session.incoming"));
}

// The judgement itself: a node is given up only while this node's own beats arrive, once,
// and taken back when it beats again.
TEST(NodeFailover, BeatsJudgeOthersOnlyWhileTheBusCarriesOurOwn) {
  struct Step {
    qint64 atMs;
    QStringList beats;  // who beats at this moment
    QStringList dead;   // what check() reports right after
    NodeWatch::State b;
  };
  using S = NodeWatch::State;
  const Step steps[] = {
      {0, {"self", "b"}, {}, S::Alive},
      {900, {"self"}, {}, S::Alive},
      // The bus carried nothing for a while, ours included: nobody is judged.
      {2500, {}, {}, S::Alive},
      {2600, {"self"}, {}, S::Alive},
      // From the bus's return b has the whole limit again.
      {3700, {"self"}, {}, S::Alive},
      {3800, {"self"}, {"b"}, S::Down},
      {3900, {"self"}, {}, S::Down},
      {4000, {"self", "b"}, {}, S::Alive},
  };
  NodeWatch watch("self", 1200);
  EXPECT_EQ(watch.state("b"), S::Unknown);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.atMs);
    for (const QString& n : step.beats) watch.beat(n, step.atMs);
    EXPECT_EQ(watch.check(step.atMs), step.dead);
    EXPECT_EQ(watch.state("b"), step.b);
  }
  // A node depended on but never heard (it died before its first beat came) is judged too.
  watch.expect("c", 4000);
  for (const qint64 at : {5200, 5300}) {
    watch.beat("self", at);
    watch.beat("b", at);
    EXPECT_EQ(watch.check(at), at == 5200 ? QStringList{} : QStringList{"c"}) << at;
  }
}

}  // namespace
}  // namespace halvoren::test
