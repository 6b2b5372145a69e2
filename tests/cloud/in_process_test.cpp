// The service embedded in the test process on a manual clock: brute-force back-off, ring
// and idle time-outs run without waiting for real time.
#include "cloud_server.h"
#include "cloud_test_support.h"
#include "sqlite_cloud_store.h"

#include "core/async/manual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

using cloud::CloudConfig;
using cloud::CloudServer;

// Fixture that gives each test a fresh CloudServer, a fresh data directory and a clock that moves
// only when the test advances it. Requests still travel over real loopback sockets, so they share
// one client address, 127.0.0.1. Replies come back while ApiClient and WsPeer spin the event loop;
// server and test run in the same process.
class InProcessCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    CloudConfig config;
    config.dataDir = dir.path();
    // Low hashing cost: one lockout script alone checks up to ten device passwords, besides the
    // accounts and the device it sets up.
    config.hashOps = 1;
    config.hashMemKib = 8;
    server = CloudServer::withSqlite(config, clock);
    // Port 0 lets the system pick a free port, and start() returns the one it got. A result of 0
    // therefore means that listening failed.
    const quint16 port = server->start(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);
    base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    ws = QStringLiteral("ws://127.0.0.1:%1/ws").arg(port);
    api = std::make_unique<ApiClient>(base);
  }

  // None of the lockout tests connects an agent, so there a correct password ends at
  // "agent_offline" instead of opening a session.
  ApiReply startSession(const TestAccount& viewer, const TestDevice& d, const QString& password) {
    return api->post("/api/v1/sessions", {{"deviceId", d.id}, {"password", password}}, viewer.token);
  }

  QTemporaryDir dir;
  // Declared before the server on purpose of lifetime: members are destroyed in reverse order, so
  // the server is gone before the clock it was given and before the data directory is removed.
  ManualClock clock;
  std::unique_ptr<CloudServer> server;
  QString base;
  QString ws;
  std::unique_ptr<ApiClient> api;
};

// One attempt of a brute-force script: advance the clock, try, expect.
struct Step {
  // Relative to the previous step, not to the start of the script.
  qint64 advanceMs;
  bool rightPassword;
  const char* expected;  // error code; "agent_offline" means the password was accepted
};

struct LockoutCase {
  const char* name;
  std::vector<Step> steps;
};

class DevicePasswordLockout : public InProcessCloud, public ::testing::WithParamInterface<LockoutCase> {};

// Plays one script against a new device. The fixture is rebuilt for each case, so failure counts
// and clock readings do not carry over from one script to the next.
TEST_P(DevicePasswordLockout, FollowsTheScript) {
  const TestAccount owner = registerAccount(*api, "owner");
  const TestAccount viewer = registerAccount(*api, "viewer");
  const TestDevice device = createDevice(*api, owner, "rightpass");
  int i = 0;
  for (const Step& s : GetParam().steps) {
    clock.advance(Ms(s.advanceMs));
    const ApiReply r = startSession(viewer, device, s.rightPassword ? "rightpass" : "wrongpass");
    EXPECT_EQ(r.error(), QString::fromLatin1(s.expected)) << "step " << i << ": " << r.raw.constData();
    // The QByteArray makes this a comparison of text; two plain char pointers would compare
    // addresses.
    if (QByteArray(s.expected) == "device_password_locked") {
      EXPECT_EQ(r.status, 429);
    }
    ++i;
  }
}

// Advances nothing, so a run of these lands on a single instant of the clock.
constexpr Step kWrong{0, false, "bad_device_password"};

// The fifth failure is itself still answered "bad_device_password"; the lock shows from the sixth
// try. BackOffDoubles in clock time: five failures at 0 lock until 1000, the failure at 1000 locks
// until 3000, the refusal at 2999 adds nothing, the failure at 3000 locks until 7000. In the last
// two scripts eight failures in total stay below the limit because no more than four of them count
// together.
INSTANTIATE_TEST_SUITE_P(BruteForce, DevicePasswordLockout,
                         ::testing::Values(
                             // Five tries, then even the right password is refused to that caller
                             // until the lock runs out.
                             LockoutCase{"LockedEvenWithRightPassword",
                                         {kWrong,
                                          kWrong,
                                          kWrong,
                                          kWrong,
                                          kWrong,
                                          {0, true, "device_password_locked"},
                                          {999, true, "device_password_locked"},
                                          {1, true, "agent_offline"}}},
                             // Every further failure doubles the lock: 1 s, 2 s, 4 s.
                             LockoutCase{"BackOffDoubles",
                                         {kWrong,
                                          kWrong,
                                          kWrong,
                                          kWrong,
                                          kWrong,
                                          {1000, false, "bad_device_password"},
                                          {1999, false, "device_password_locked"},
                                          {1, false, "bad_device_password"},
                                          {3999, true, "device_password_locked"},
                                          {1, true, "agent_offline"}}},
                             // A success starts the count again.
                             LockoutCase{"SuccessResetsTheCount",
                                         {kWrong,
                                          kWrong,
                                          kWrong,
                                          kWrong,
                                          {0, true, "agent_offline"},
                                          kWrong,
                                          kWrong,
                                          kWrong,
                                          kWrong,
                                          {0, true, "agent_offline"}}},
                             // Quiet for ten minutes: forgotten.
                             LockoutCase{"QuietKeyIsForgotten",
                                         {kWrong,
                                          kWrong,
                                          kWrong,
                                          kWrong,
                                          {600000, false, "bad_device_password"},
                                          kWrong,
                                          kWrong,
                                          kWrong,
                                          {0, true, "agent_offline"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The clock stands still until the final step, so the twenty failures cannot age out. The sixth
// device has no failures of its own, which means that its refusal can come only from the address.
TEST_F(InProcessCloud, AddressIsLimitedAcrossDevicesAndCodeLookups) {
  const TestAccount owner = registerAccount(*api, "owner");
  const TestAccount viewer = registerAccount(*api, "viewer");
  // Four failures on each of five devices stays under every device's own limit, but the
  // twenty failures from one address lock that address.
  std::vector<TestDevice> devices;
  for (int d = 0; d < 6; ++d) devices.push_back(createDevice(*api, owner, "rightpass"));
  for (int d = 0; d < 5; ++d) {
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(startSession(viewer, devices[d], "nope").error(), "bad_device_password");
  }
  EXPECT_EQ(startSession(viewer, devices[5], "rightpass").error(), "device_password_locked");
  // Walking codes counts as well.
  EXPECT_EQ(
      api->post("/api/v1/sessions", {{"deviceCode", "123123123"}, {"password", "x"}}, viewer.token).error(),
      "device_password_locked");
  // Fifteen minutes are enough to lift the address lock. The test does not pin down the moment at
  // which it ends.
  clock.advance(Ms(15 * 60 * 1000));
  EXPECT_EQ(startSession(viewer, devices[5], "rightpass").error(), "agent_offline");
}

TEST_F(InProcessCloud, LoginIsLimitedPerAccountAndAddress) {
  const TestAccount a = registerAccount(*api, "login");
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(api->post("/api/v1/auth/login", {{"email", a.email}, {"password", "bad-password"}}).error(),
              "invalid_credentials");
  }
  ApiReply r = api->post("/api/v1/auth/login", {{"email", a.email.toUpper()}, {"password", a.password}});
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "rate_limited");
  clock.advance(Ms(1000));
  r = api->post("/api/v1/auth/login", {{"email", a.email}, {"password", a.password}});
  EXPECT_EQ(r.status, 200) << r.raw.constData();
}

TEST_F(InProcessCloud, UnansweredRingTimesOut) {
  const TestAccount owner = registerAccount(*api, "owner");
  const TestAccount viewerAccount = registerAccount(*api, "viewer");
  const TestDevice device = createDevice(*api, owner);
  WsPeer agent, viewer;
  ASSERT_TRUE(agent.open(agentUrl(ws, owner, device)));
  ASSERT_TRUE(viewer.open(viewerUrl(ws, viewerAccount)));
  ASSERT_TRUE(agent.waitFor("ready"));
  const ApiReply r = startSession(viewerAccount, device, device.password);
  ASSERT_EQ(r.status, 200) << r.raw.constData();
  const QString sid = r.body.value("session").toObject().value("id").toString();
  ASSERT_TRUE(agent.waitFor("session.incoming"));
  viewer.send({{"type", "session.viewer_ready"}, {"sessionId", sid}});
  ASSERT_TRUE(agent.waitFor("session.viewer_ready"));
  clock.advance(Ms(29999));
  // Timers due by now have fired: a pong to a later ping comes with no failure ahead of it.
  viewer.send({{"type", "ping"}});
  EXPECT_TRUE(viewer.waitForWithout("pong", {"session.failed"}));
  clock.advance(Ms(1));
  const auto failed = viewer.waitFor("session.failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value("error").toString(), "ring_timeout");
  EXPECT_EQ(agent.waitFor("session.ended")->value("reason").toString(), "ring_timeout");
}

// Both connections belong to one account, so this also shows that silence is tracked per
// connection.
TEST_F(InProcessCloud, SilentConnectionIsClosedAfterSixtySeconds) {
  const TestAccount a = registerAccount(*api, "idle");
  WsPeer quiet, chatty;
  ASSERT_TRUE(quiet.open(viewerUrl(ws, a)));
  ASSERT_TRUE(chatty.open(viewerUrl(ws, a)));
  // Small steps matter: one jump of 70 s would make the pinging client look silent as well.
  // Waiting for the pong ensures that the ping was counted before the next advance.
  for (int t = 0; t < 14; ++t) {
    clock.advance(Ms(5000));
    chatty.send({{"type", "ping"}});
    ASSERT_TRUE(chatty.waitFor("pong"));
  }
  // 70 s in: the silent one is gone, the one that pings is not.
  EXPECT_TRUE(quiet.waitClosed());
  EXPECT_TRUE(chatty.connected());
}

// Drives the limiter directly. tryBegin charges its keys up front, before the outcome is known,
// and refund takes a charge back.
TEST(AttemptLimiterTest, LockedKeyIsNotChargedAndAddressRefundsOnlySuccesses) {
  ManualClock clock;
  cloud::AttemptPolicy p;
  // With two free attempts, the second charge on a key starts the first lock of 1000 ms.
  p.freeAttempts = 2;
  cloud::AttemptLimiter limiter(p, clock);
  EXPECT_TRUE(limiter.tryBegin({"a", "b"}));
  EXPECT_TRUE(limiter.tryBegin({"a"}));
  EXPECT_EQ(limiter.lockedForMs("a"), 1000);
  // "b" stays untouched while "a" refuses the pair.
  EXPECT_FALSE(limiter.tryBegin({"b", "a"}));
  // Would fail if the refused pair had charged "b", since "b" would then stand at two and be
  // locked. So keys are checked together before one is charged, even when the locked key comes
  // last.
  EXPECT_TRUE(limiter.tryBegin({"b"}));
  EXPECT_EQ(limiter.lockedForMs("b"), 1000);
  // Takes "b" from two charges back to one, which also lifts the lock without moving the clock.
  limiter.refund("b");
  EXPECT_EQ(limiter.lockedForMs("b"), 0);
}

}  // namespace
}  // namespace halvoren::test
