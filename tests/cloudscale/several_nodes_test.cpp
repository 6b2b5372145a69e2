// What only several nodes show: a device's agent moving between nodes, a node dying under a
// session, lock-outs counted across nodes, and a restart of every node losing nothing.
#include "backing_services.h"
#include "cloud_test_support.h"
#include "cross_node_session.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace halvoren::test {
namespace {

QJsonObject msg(const char* type, const QString& sessionId) {
  return QJsonObject{{"type", type}, {"sessionId", sessionId}};
}

// Two nodes of their own on the shared PostgreSQL and Redis, for tests that stop or kill them.
class TwoNodes : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies can use node() without
  // checking that both processes came up.
  void SetUp() override {
    ScaleBackends& b = scaleBackends();
    ASSERT_TRUE(b.up);
    // NodeKilledMidSession has to sit out a killed node's lease, so this value is part of how long
    // that test waits.
    args = {"--database", b.postgres.url(), "--redis", b.redis.url(), "--lease", "1"};
    for (auto& n : nodes) {
      // `&n - nodes` is the element's index, so the nodes get the directories 0 and 1 under `dir`
      // and neither finds the other's files.
      n = std::make_unique<CloudServiceProcess>(dir.filePath(QString::number(&n - nodes)), args);
      ASSERT_TRUE(n->start()) << n->output().toStdString();
    }
  }
  void restartBoth() {
    // Both nodes are down before either starts again. Restarting them one by one would let the
    // running node carry state over in memory, and the test would no longer show what is really
    // stored.
    for (auto& n : nodes) EXPECT_EQ(n->stop(), 0) << n->output().toStdString();
    for (auto& n : nodes) ASSERT_TRUE(n->start()) << n->output().toStdString();
  }
  CloudServiceProcess& node(int i) { return *nodes[i]; }

  // Members are destroyed in reverse order: `dir` stands before `nodes` so that the directories
  // are removed only after the process objects are gone.
  QTemporaryDir dir;
  QStringList args;
  std::unique_ptr<CloudServiceProcess> nodes[2];
};

struct NodeDeath {
  const char* name;
  // True kills node 0, which holds the agent, and the viewer must receive `reason`; false kills
  // node 1, and the agent must receive it.
  bool agentNodeDies;
  const char* reason;
};

class NodeKilledMidSession : public TwoNodes, public ::testing::WithParamInterface<NodeDeath> {};

TEST_P(NodeKilledMidSession, OtherSideIsToldWithinTheLease) {
  ApiClient api(node(1).baseUrl());
  const TestAccount owner = registerAccount(api, "killed-host");
  const TestAccount viewerAccount = registerAccount(api, "killed-viewer");
  const TestDevice device = createDevice(api, owner);
  WsPeer agent;
  WsPeer viewer;
  ASSERT_TRUE(agent.open(agentUrl(node(0).wsUrl(), owner, device)));
  ASSERT_TRUE(agent.waitFor("ready"));
  ASSERT_TRUE(viewer.open(viewerUrl(node(1).wsUrl(), viewerAccount)));
  const QString sid = connectSession(api, viewerAccount, device, agent, viewer);

  // No goodbye from a killed process: only its lapsing lease tells the others.
  CloudServiceProcess& dying = node(GetParam().agentNodeDies ? 0 : 1);
  ::kill(static_cast<pid_t>(dying.pid()), SIGKILL);
  WsPeer& staying = GetParam().agentNodeDies ? viewer : agent;
  const auto ended = staying.waitFor("session.ended");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value("sessionId").toString(), sid);
  EXPECT_EQ(ended->value("reason").toString(), GetParam().reason);
  if (GetParam().agentNodeDies) {
    // Its claim on the device lapsed with it.
    EXPECT_EQ(api.post("/api/v1/sessions", {{"deviceCode", device.code}, {"password", device.password}},
                       viewerAccount.token)
                  .error(),
              "agent_offline");
  }
}

INSTANTIATE_TEST_SUITE_P(Lease, NodeKilledMidSession,
                         ::testing::Values(NodeDeath{"AgentsNode", true, "agent_disconnected"},
                                           NodeDeath{"ViewersNode", false, "viewer_disconnected"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwoNodes, AgentOnAnotherNodeSupersedesTheFirst) {
  ApiClient api(node(1).baseUrl());
  const TestAccount owner = registerAccount(api, "moving-host");
  const TestAccount viewerAccount = registerAccount(api, "moving-viewer");
  const TestDevice device = createDevice(api, owner);
  WsPeer first;
  WsPeer viewer;
  ASSERT_TRUE(first.open(agentUrl(node(0).wsUrl(), owner, device)));
  ASSERT_TRUE(first.waitFor("ready"));
  ASSERT_TRUE(viewer.open(viewerUrl(node(1).wsUrl(), viewerAccount)));
  connectSession(api, viewerAccount, device, first, viewer);

  WsPeer second;
  ASSERT_TRUE(second.open(agentUrl(node(1).wsUrl(), owner, device)));
  ASSERT_TRUE(second.waitFor("ready"));
  EXPECT_EQ(first.waitFor("session.ended")->value("reason").toString(), "superseded");
  EXPECT_TRUE(first.waitClosed());
  EXPECT_EQ(first.closeCode(), 4000);
  EXPECT_EQ(viewer.waitFor("session.ended")->value("reason").toString(), "agent_reconnected");

  // Rings now reach the newer connection, whichever node takes the request.
  ApiClient other(node(0).baseUrl());
  const ApiReply r = other.post(
      "/api/v1/sessions", {{"deviceCode", device.code}, {"password", device.password}}, viewerAccount.token);
  EXPECT_EQ(r.status, 200) << r.raw.constData();
  EXPECT_TRUE(second.waitFor("session.incoming"));
  // The first connection was closed above, so all it was ever sent is in.
  EXPECT_FALSE(first.holds("session.incoming"));
}

// Wrong passwords sent to the two nodes in turn until one is refused as locked. Counted per
// node, neither node would see its limit within `attempts`.
int attemptsUntilLocked(ApiClient* apis[2], const std::function<ApiReply(ApiClient&)>& attempt, int attempts,
                        const char* lockedError) {
  // Attempt i goes to `apis[i % 2]`, so the nodes alternate, beginning with `apis[0]`. The result
  // counts from 1 and includes the refused attempt: a 429 at i = 5 returns 6. A return of 0 means
  // no lock was seen, which also fails the callers' lower bounds.
  for (int i = 0; i < attempts; ++i) {
    const ApiReply r = attempt(*apis[i % 2]);
    if (r.status == 429) {
      EXPECT_EQ(r.error(), QLatin1String(lockedError));
      return i + 1;
    }
  }
  return 0;
}

TEST_F(TwoNodes, LockoutsAreCountedAcrossNodes) {
  ApiClient a(node(0).baseUrl());
  ApiClient b(node(1).baseUrl());
  ApiClient* both[2] = {&a, &b};
  const TestAccount victim = registerAccount(a, "locked");
  const TestAccount owner = registerAccount(a, "locked-host");
  const TestDevice device = createDevice(a, owner);
  const TestAccount guesser = registerAccount(b, "guesser");

  struct Limit {
    const char* name;
    // The lambdas capture the accounts and the device by reference, so those must stay declared
    // before this table.
    std::function<ApiReply(ApiClient&)> attempt;
    const char* lockedError;
  } limits[] = {
      {"login",
       [&](ApiClient& api) {
         return api.post("/api/v1/auth/login", {{"email", victim.email}, {"password", "wrong-guess"}});
       },
       "rate_limited"},
      {"device password",
       [&](ApiClient& api) {
         return api.post("/api/v1/sessions", {{"deviceCode", device.code}, {"password", "wrong"}},
                         guesser.token);
       },
       "device_password_locked"},
  };
  // Five free attempts per account or device; eight spread evenly give each node four.
  for (const Limit& l : limits) {
    // With one shared count, attempts 1 to 5 fail as plain wrong passwords and a refusal of the
    // sixth, sent to node 1, gives 6. With a count per node, neither passes four, the result is 0
    // and the check fails.
    const int lockedAt = attemptsUntilLocked(both, l.attempt, 8, l.lockedError);
    EXPECT_GT(lockedAt, 5) << l.name;
  }
}

TEST_F(TwoNodes, RestartOfEveryNodeKeepsAccountsTokensDevicesAndCounts) {
  ApiClient a(node(0).baseUrl());
  const TestAccount owner = registerAccount(a, "restart");
  const TestDevice device = createDevice(a, owner, "keepme42");
  // Four failed logins before the restart, which must still count after it.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a.post("/api/v1/auth/login", {{"email", owner.email}, {"password", "wrong-guess"}}).status,
              401);
  }
  restartBoth();
  ApiClient a2(node(0).baseUrl());
  ApiClient b2(node(1).baseUrl());
  EXPECT_EQ(b2.get("/api/v1/auth/me", owner.token).status, 200);
  const QJsonArray devices = b2.get("/api/v1/devices", owner.token).body.value("devices").toArray();
  ASSERT_EQ(devices.size(), 1);
  EXPECT_EQ(devices[0].toObject().value("device_code").toString(), device.code);
  ApiClient* both[2] = {&b2, &a2};
  const int lockedAt = attemptsUntilLocked(
      both,
      [&](ApiClient& api) {
        return api.post("/api/v1/auth/login", {{"email", owner.email}, {"password", "wrong-guess"}});
      },
      4, "rate_limited");
  EXPECT_GT(lockedAt, 1) << "the fifth failure overall locks the account";

  // A session across the restarted nodes.
  WsPeer agent;
  WsPeer viewer;
  const TestAccount viewerAccount = registerAccount(b2, "restart-viewer");
  ASSERT_TRUE(agent.open(agentUrl(node(0).wsUrl(), owner, device)));
  ASSERT_TRUE(agent.waitFor("ready"));
  ASSERT_TRUE(viewer.open(viewerUrl(node(1).wsUrl(), viewerAccount)));
  const QString sid = connectSession(b2, viewerAccount, device, agent, viewer);
  EXPECT_EQ(b2.post("/api/v1/sessions/" + sid + "/end", {{"reason", "hangup"}}, viewerAccount.token).status,
            200);
  EXPECT_EQ(agent.waitFor("session.ended")->value("reason").toString(), "hangup");
}

}  // namespace
}  // namespace halvoren::test
