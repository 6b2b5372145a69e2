/*
 * Runs the auth, device, session, runtime and signalling clients against a live halvoren-cloud
 * process and checks both its answers and what ends up in the local preferences. The process and
 * its data folder last for the suite, so accounts made by one test are still there in the next,
 * and the tests use different email addresses. Preferences, secrets and the HTTP client are new
 * for each test. Calls are driven to their end by runSync() under the watchdog, while messages the
 * service pushes over the signalling socket are awaited with pumpUntil().
 */
#include "client_test_support.h"
#include "core/local_prefs.h"
#include "services/cloud/auth_service.h"
#include "services/cloud/device_service.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/cloud/runtime_service.h"
#include "services/cloud/session_api.h"
#include "services/cloud/signal_client.h"
#include "support/cloud_service_process.h"
#include "support/memory_secret_store.h"

#include <QEventLoop>
#include <QTemporaryDir>

#include <memory>

namespace halvoren::test {
namespace {

// The real halvoren-cloud, started once for this suite; each test gets its own stored values.
class RealCloudTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dataDir = new QTemporaryDir;
    cloud = new CloudServiceProcess(dataDir->path());
    // The process output goes into the failure text; both objects stay allocated for
    // TearDownTestSuite() to delete.
    if (!cloud->start()) FAIL() << "halvoren-cloud did not start: " << cloud->output().toStdString();
  }
  static void TearDownTestSuite() {
    // The process goes first, because deleting dataDir removes the folder it works in.
    delete cloud;
    delete dataDir;
    cloud = nullptr;
    dataDir = nullptr;
  }

  void SetUp() override {
    // Asked before each test, so a service that has stopped meanwhile is reported as such and not
    // as a row of failed requests.
    ASSERT_TRUE(cloud && cloud->running());
    ASSERT_TRUE(home.isValid());
    config.apiBase = cloud->baseUrl();
    config.webBase = cloud->baseUrl();
    config.appVersion = "1.0.0";
    // Each object is built on the ones before it: prefs wraps local, the client takes its token
    // from prefs, and auth uses both.
    local = std::make_unique<LocalPrefs>(home.filePath("prefs.ini"), secrets, systemClock());
    prefs = std::make_unique<LocalCloudPrefs>(*local);
    client = createHalvorenClient(config, prefs->tokenSource());
    auth = std::make_unique<AuthService>(config, *client, *prefs);
  }

  // Pointers, so that the process starts and stops with the suite and not with static
  // initialisation.
  static QTemporaryDir* dataDir;
  static CloudServiceProcess* cloud;
  // Declared in order of dependence. Members are destroyed in reverse, so auth and client end
  // before the preferences they refer to, and the folder goes last.
  QTemporaryDir home;
  test::MemorySecretStore secrets;
  AppConfig config;
  std::unique_ptr<LocalPrefs> local;
  std::unique_ptr<LocalCloudPrefs> prefs;
  std::unique_ptr<HalvorenClient> client;
  std::unique_ptr<AuthService> auth;
};

QTemporaryDir* RealCloudTest::dataDir = nullptr;
CloudServiceProcess* RealCloudTest::cloud = nullptr;

// Follows one account from registration to logout; each step uses what the step before left in the
// preferences or on the service.
TEST_F(RealCloudTest, AccountDeviceAndSessionFlow) {
  const SignInResult registered =
      runSync(auth->registerAccount("flow@example.com", "flow-pass-1", QString("Flow")), kWatchdog);
  EXPECT_FALSE(registered.token.isEmpty());
  EXPECT_EQ(registered.user.email, "flow@example.com");
  // Signing in stores the token as a side effect; the later calls rely on that and are never
  // handed it.
  EXPECT_EQ(local->getToken(), registered.token);

  // A wrong password surfaces as HTTP 401. The login after it must then replace the token stored
  // at registration.
  EXPECT_EQ(statusOf(failureOf(auth->login("flow@example.com", "wrong-pass"))), 401);
  const SignInResult login = runSync(auth->login("flow@example.com", "flow-pass-1"), kWatchdog);
  EXPECT_EQ(local->getToken(), login.token);
  EXPECT_EQ(local->getEmail(), "flow@example.com");
  const auto me = runSync(auth->me(), kWatchdog);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->email, "flow@example.com");

  DeviceService devices(*client, *prefs);
  const Device device = runSync(devices.create("Flow Box", DeviceService::randomPassword()), kWatchdog);
  EXPECT_EQ(device.deviceCode.size(), 9);
  EXPECT_EQ(device.name, "Flow Box");
  const QList<Device> listed = runSync(devices.list(), kWatchdog);
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0], device);
  const QString newPassword = DeviceService::randomPassword();
  runSync(devices.resetPassword(device.id, newPassword), kWatchdog);
  EXPECT_EQ(local->getDevicePassword(), newPassword);

  // The agent goes online on signalling so that a session can ring it.
  SignalClient agent(config, *prefs);
  QList<QJsonObject> agentInbox;
  auto agentHandler = makeSignalHandler([&](const QJsonObject& m) { agentInbox.append(m); });
  agent.addHandler(agentHandler);
  int drops = 0;
  agent.setOnDropped([&] { ++drops; });
  runSync(agent.connect("agent", device.id), kWatchdog);
  // connect() returns before the handshake, so the service's "ready" message is awaited before a
  // session is started that has to reach this agent.
  ASSERT_TRUE(pumpUntil([&] {
    return std::any_of(agentInbox.begin(), agentInbox.end(),
                       [](const QJsonObject& m) { return m.value("type") == "ready"; });
  }));

  SessionApi sessions(*client);
  // The session checks below use the password set by resetPassword(), which shows that the reset
  // reached the service and not just the local preferences.
  EXPECT_EQ(statusOf(failureOf(sessions.start(device.deviceCode, {}, "not-the-password"))), 403);
  const SessionStartResult started = runSync(sessions.start(device.deviceCode, {}, newPassword), kWatchdog);
  EXPECT_FALSE(started.sessionId.isEmpty());
  ASSERT_TRUE(pumpUntil([&] {
    // The id is compared as well, so an incoming message for some other session cannot end the
    // wait.
    return std::any_of(agentInbox.begin(), agentInbox.end(), [&](const QJsonObject& m) {
      return m.value("type") == "session.incoming" &&
             m.value("session").toObject().value("id") == started.sessionId;
    });
  }));
  runSync(sessions.end(started.sessionId), kWatchdog);

  RuntimeService runtime(*client);
  (void)runSync(runtime.iceServers(), kWatchdog);  // answers without failing

  runSync(agent.disconnect(), kWatchdog);
  // The counter has run since before connect(), and the requested disconnect must not count as a
  // drop.
  EXPECT_EQ(drops, 0);

  runSync(auth->logout(), kWatchdog);
  EXPECT_FALSE(local->getToken());
  EXPECT_FALSE(local->getEmail());
  EXPECT_FALSE(runSync(auth->me(), kWatchdog));
  // The old token was revoked on the service.
  local->setToken(login.token);
  // Unlike in the me() call above, a token is stored again here, so this is about the service's
  // answer to it and not about a missing token.
  EXPECT_FALSE(runSync(auth->me(), kWatchdog));
}

// Calls ensureLocalDevice() four times over the same preferences: the first call creates a device,
// the restart reuses it, and the change of account and the unknown id each lead to a new one.
TEST_F(RealCloudTest, EnsureLocalDeviceAcrossRestartsAccountsAndRegistryChanges) {
  runSync(auth->registerAccount("first@example.com", "first-pass-1"), kWatchdog);
  DeviceService devices(*client, *prefs);
  const LocalDeviceIdentity first = runSync(devices.ensureLocalDevice(), kWatchdog);
  EXPECT_EQ(first.code.size(), 9);
  EXPECT_EQ(first.name, DeviceService::defaultMachineName());
  EXPECT_EQ(first.password.size(), 8);
  EXPECT_EQ(local->getDeviceId(), first.id);
  EXPECT_EQ(local->getDeviceCode(), first.code);
  EXPECT_EQ(local->getDevicePassword(), first.password);
  EXPECT_EQ(local->getDeviceName(), first.name);
  EXPECT_EQ(local->getDeviceOwnerEmail(), "first@example.com");

  // A restart: new service objects over the same stored values keep the identity.
  auto client2 = createHalvorenClient(config, prefs->tokenSource());
  DeviceService restarted(*client2, *prefs);
  EXPECT_EQ(runSync(restarted.ensureLocalDevice(), kWatchdog), first);
  // Still one device: the restarted service found the registered one and did not add another.
  EXPECT_EQ(runSync(restarted.list(), kWatchdog).size(), 1);

  // Another account signs in on this machine: a new device of that account.
  runSync(auth->registerAccount("second@example.com", "second-pass-1"), kWatchdog);
  const LocalDeviceIdentity second = runSync(devices.ensureLocalDevice(), kWatchdog);
  EXPECT_NE(second.id, first.id);
  EXPECT_NE(second.code, first.code);
  EXPECT_EQ(local->getDeviceOwnerEmail(), "second@example.com");
  // The list belongs to the signed-in account, so the first account's device does not appear in
  // it.
  EXPECT_EQ(runSync(devices.list(), kWatchdog).size(), 1);

  // The stored device is no longer in the registry (here: an id the service never issued).
  local->setDeviceId("dev_gone");
  const LocalDeviceIdentity third = runSync(devices.ensureLocalDevice(), kWatchdog);
  EXPECT_NE(third.id, "dev_gone");
  EXPECT_NE(third.id, second.id);
  EXPECT_EQ(local->getDeviceId(), third.id);
  // Two now: the device made at the second sign-in, whose id was overwritten only locally, and its
  // replacement.
  EXPECT_EQ(runSync(devices.list(), kWatchdog).size(), 2);
}

}  // namespace
}  // namespace halvoren::test
