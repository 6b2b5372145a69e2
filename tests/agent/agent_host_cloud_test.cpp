// The agent host against the real halvoren-cloud: going online, the reconnect back-off on the
// manual clock, and sessions started by a viewer that speaks the signal protocol itself. The
// peer connection is the fake one; the real media path is the end-to-end test's job.
#include "agent_host_support.h"

#include "core/protocol/message_types.h"
#include "support/fake_peer_connection.h"
#include "wording/agent_wording.h"
#include "wording/store_wording.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <algorithm>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

class AgentHostCloudTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dataDir = new QTemporaryDir;
    cloud = new CloudServiceProcess(dataDir->path());
    if (!cloud->start()) FAIL() << "halvoren-cloud did not start: " << cloud->output().toStdString();
  }
  static void TearDownTestSuite() {
    delete cloud;
    delete dataDir;
    cloud = nullptr;
    dataDir = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(cloud && cloud->running());
    account = std::make_unique<CloudAccount>(cloud->baseUrl());
    const QString email = QStringLiteral("host%1@example.com").arg(++accounts);
    runSync(account->auth->registerAccount(email, "host-pass-1"), kAgentWatchdog);
    input = std::make_unique<HostInputService>(nullptr);
    lan = std::make_shared<FakeLanServer::Record>();
    AgentHostServices services{account->config,   *account->prefs, *account->local, *account->devices,
                               *account->runtime, *input,          factory,         clock};
    services.lan = std::make_unique<FakeLanServer>(lan);
    services.builtInStunUrls = {};
    host = std::make_unique<AgentHost>(std::move(services));
    log = std::make_unique<StatusLog>(*host);
  }

  void TearDown() override {
    if (host) {
      host->dispose();
      host.reset();
    }
  }

  // Until the status reads `status`, letting the loop and the cloud run.
  bool waitForStatus(const AgentHostStatus& status) {
    return pumpUntil([&] { return host->state().status == status; });
  }
  bool waitForPhase(AgentHostPhase phase) {
    return pumpUntil([&] { return host->state().phase == phase; });
  }

  void goOnline() {
    runSync(host->start(), kAgentWatchdog);
    ASSERT_EQ(host->state().phase, AgentHostPhase::reachable);
    ASSERT_TRUE(host->state().online);
  }

  // Delivers a message the way the LAN server hands the host one.
  void fromLan(const QJsonObject& message) {
    ASSERT_TRUE(lan->callback);
    lan->callback(message);
    clock.settle();
  }

  // A viewer on the same account rings this host by code and password; returns the session id.
  QString ring() { return ringHost(*account->sessions, host->state()); }

  void viewerSays(ProtocolViewer& viewer, const QString& type, const QString& sessionId) {
    QJsonObject m{{"type", type}, {"sessionId", sessionId}};
    viewer.signal.sendMessage(m);
  }

  static QTemporaryDir* dataDir;
  static CloudServiceProcess* cloud;
  static int accounts;
  ManualClock clock;
  FakePeerConnectionFactory factory;
  std::unique_ptr<CloudAccount> account;
  std::unique_ptr<HostInputService> input;
  std::shared_ptr<FakeLanServer::Record> lan;
  std::unique_ptr<AgentHost> host;
  std::unique_ptr<StatusLog> log;
};

QTemporaryDir* AgentHostCloudTest::dataDir = nullptr;
CloudServiceProcess* AgentHostCloudTest::cloud = nullptr;
int AgentHostCloudTest::accounts = 0;

TEST_F(AgentHostCloudTest, StartRegistersGoesOnlineAndStopEndsOffline) {
  EXPECT_EQ(host->state().phase, AgentHostPhase::idle);
  goOnline();
  const AgentHostState& s = host->state();
  ASSERT_TRUE(s.deviceCode);
  EXPECT_EQ(s.deviceCode->size(), 9);
  EXPECT_EQ(s.devicePassword->size(), 8);
  EXPECT_EQ(s.deviceId, account->local->getDeviceId());
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(log->lines(), (QList<AgentHostLine>{AgentHostLine::preparingIdentity, AgentHostLine::goingOnline,
                                                AgentHostLine::reachable}));
  // The LAN server got the identity and the host's message handler.
  ASSERT_EQ(lan->started.size(), 1);
  EXPECT_EQ(lan->started[0],
            QStringList({*s.deviceCode, *s.deviceId, *s.deviceName, *s.devicePassword}).join(' '));

  // Starting again while running reconnects instead of registering a second device.
  runSync(host->start(), kAgentWatchdog);
  EXPECT_EQ(host->state().phase, AgentHostPhase::reachable);
  EXPECT_EQ(runSync(account->devices->list(), kAgentWatchdog).size(), 1);
  EXPECT_TRUE(log->saw(AgentHostLine::goingOnlineAgain));

  // A new password reaches the registry, the state and the LAN server.
  const QString before = *host->state().devicePassword;
  runSync(host->refreshPassword(), kAgentWatchdog);
  EXPECT_NE(*host->state().devicePassword, before);
  EXPECT_EQ(lan->passwords, QStringList{*host->state().devicePassword});
  EXPECT_EQ(account->local->getDevicePassword(), host->state().devicePassword);

  runSync(host->stop(), kAgentWatchdog);
  EXPECT_EQ(host->state().phase, AgentHostPhase::offline);
  EXPECT_FALSE(host->state().online);
  EXPECT_FALSE(host->state().busy);
  EXPECT_EQ(lan->stops, 1);
  EXPECT_FALSE(host->running());
}

TEST_F(AgentHostCloudTest, StartWithoutSignInFailsWithTheErrorAndDoesNotRetry) {
  runSync(account->auth->logout(), kAgentWatchdog);
  runSync(host->start(), kAgentWatchdog);
  EXPECT_EQ(host->state().status.line, AgentHostLine::startFailed);
  EXPECT_EQ(host->state().phase, AgentHostPhase::startFailed);
  EXPECT_FALSE(host->state().online);
  EXPECT_FALSE(host->running());
  clock.advance(Ms(60000));
  EXPECT_EQ(host->state().status.line, AgentHostLine::startFailed);
}

TEST_F(AgentHostCloudTest, ALockedKeyringMakesTheHostWaitAndItGoesOnlineByItselfOnceUnlocked) {
  goOnline();
  const AgentHostState before = host->state();
  runSync(host->stop(), kAgentWatchdog);

  // The device password is behind a locked keyring now.
  account->secrets.unavailable = true;
  account->secrets.unavailableReason = SecretStoreUnavailable::Reason::locked;
  runSync(host->start(), kAgentWatchdog);
  EXPECT_TRUE(host->state().waitingForKeyring);
  EXPECT_EQ(host->state().phase, AgentHostPhase::waitingForKeyring);
  EXPECT_FALSE(host->state().online);
  EXPECT_FALSE(host->state().busy);
  EXPECT_FALSE(host->running());
  // The code is not behind the lock and stays shown.
  EXPECT_EQ(host->state().deviceCode, before.deviceCode);
  EXPECT_THROW(runSync(host->refreshPassword(), kAgentWatchdog), SecretStoreUnavailable);

  // Still locked: the host keeps waiting and tries nothing else.
  clock.advance(AgentHost::kKeyringPoll * 3);
  QCoreApplication::processEvents();
  EXPECT_TRUE(host->state().waitingForKeyring);
  EXPECT_EQ(host->state().phase, AgentHostPhase::waitingForKeyring);

  account->secrets.unavailable = false;
  clock.advance(AgentHost::kKeyringPoll);
  ASSERT_TRUE(waitForPhase(AgentHostPhase::reachable)) << log->text();
  EXPECT_FALSE(host->state().waitingForKeyring);
  EXPECT_TRUE(host->running());
  EXPECT_EQ(host->state().deviceCode, before.deviceCode);
  EXPECT_EQ(host->state().devicePassword, before.devicePassword);
  EXPECT_EQ(runSync(account->devices->list(), kAgentWatchdog).size(), 1);
}

TEST_F(AgentHostCloudTest, AFailingCredentialStoreIsWordedNotShownAsItsException) {
  account->secrets.unavailable = true;
  runSync(host->start(), kAgentWatchdog);
  EXPECT_EQ(host->state().status.line, AgentHostLine::startFailed);
  EXPECT_EQ(AgentWording::statusLine(host->state().status),
            AgentWording::startFailed(StoreWording::credentialsFailed()));
  EXPECT_FALSE(host->state().waitingForKeyring);
  EXPECT_FALSE(host->running());
}

TEST_F(AgentHostCloudTest, DroppedHostBacksOffOneTwoFourEightSixteenSixteenAndReadyResets) {
  goOnline();
  // The host shows itself reachable while its socket is still being handed to the service; the
  // sign-out below must close a connection the service already holds.
  ASSERT_TRUE(pumpUntil([&] {
    const QJsonValue reply = runSync(account->client->get(QStringLiteral("/api/v1/devices")), kAgentWatchdog);
    for (const QJsonValue& d : reply.toObject().value(QStringLiteral("devices")).toArray())
      if (d.toObject().value(QStringLiteral("online")).toBool()) return true;
    return false;
  }));
  // Signing out on the service closes the host's connection and leaves no token to come back
  // with: every attempt fails until the account signs in again.
  runSync(account->auth->logout(), kAgentWatchdog);
  ASSERT_TRUE(waitForStatus(AgentHostStatus::reconnectIn(1))) << log->text();
  EXPECT_TRUE(log->saw(AgentHostLine::connectionLost));
  EXPECT_FALSE(host->state().online);

  const int expected[] = {1, 2, 4, 8, 16, 16, 16};
  for (size_t i = 0; i + 1 < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i]);
    ASSERT_EQ(host->state().status, AgentHostStatus::reconnectIn(expected[i]));
    clock.advance(Ms(expected[i] * 1000 - 1));
    EXPECT_EQ(host->state().status, AgentHostStatus::reconnectIn(expected[i]));
    clock.advance(Ms(1));
    ASSERT_TRUE(waitForStatus(AgentHostStatus::reconnectIn(expected[i + 1])));
    EXPECT_TRUE(log->saw(AgentHostLine::retrying));
  }

  // "ready" starts the sequence again and forgets the pending attempt.
  fromLan(QJsonObject{{"type", signal_type::ready}});
  EXPECT_EQ(host->state().phase, AgentHostPhase::reachable);
  clock.advance(Ms(20000));
  EXPECT_EQ(host->state().phase, AgentHostPhase::reachable);
  runSync(host->reOnline(), kAgentWatchdog);
  EXPECT_EQ(host->state().status, AgentHostStatus::reconnectIn(1));

  // Signed in again, the next attempt succeeds, and the one after a later drop waits 1 s.
  runSync(account->auth->login(QStringLiteral("host%1@example.com").arg(accounts), "host-pass-1"),
          kAgentWatchdog);
  clock.advance(Ms(1000));
  ASSERT_TRUE(waitForPhase(AgentHostPhase::reachable));
  EXPECT_TRUE(host->state().online);
  runSync(account->auth->logout(), kAgentWatchdog);
  ASSERT_TRUE(waitForStatus(AgentHostStatus::reconnectIn(1)));
}

TEST_F(AgentHostCloudTest, CloudRestartDropsTheHostAndItComesBackOnline) {
  goOnline();
  const quint16 port = cloud->port();
  ASSERT_EQ(cloud->stop(), 0);
  ASSERT_TRUE(waitForStatus(AgentHostStatus::reconnectIn(1)));
  delete cloud;
  cloud = new CloudServiceProcess(dataDir->path(), {"--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
  ASSERT_TRUE(cloud->start()) << cloud->output().toStdString();
  clock.advance(Ms(1000));
  ASSERT_TRUE(waitForPhase(AgentHostPhase::reachable));
  EXPECT_TRUE(host->state().online);
  // The service knows the host again: a viewer can ring it.
  ProtocolViewer viewer(*account);
  runSync(viewer.signal.connect("viewer"), kAgentWatchdog);
  const QString sessionId = ring();
  ASSERT_TRUE(pumpUntil([&] { return host->currentSessionId() == sessionId; }));
}

TEST_F(AgentHostCloudTest, ViewerRingsHostAcceptsWaitsForViewerReadyAndOffers) {
  goOnline();
  ProtocolViewer viewer(*account);
  runSync(viewer.signal.connect("viewer"), kAgentWatchdog);
  const QString sessionId = ring();
  // Accepted through the cloud, the host builds its session and waits for the viewer.
  ASSERT_TRUE(waitForPhase(AgentHostPhase::waitingForViewer));
  EXPECT_TRUE(log->saw(AgentHostLine::accepting));
  EXPECT_EQ(host->currentSessionId(), sessionId);
  EXPECT_TRUE(host->state().sharing);
  // The cloud supplied the ICE servers with the acceptance, so the session used them.
  ASSERT_EQ(factory.created, 1);

  viewerSays(viewer, signal_type::viewerReady, sessionId);
  ASSERT_TRUE(pumpUntil([&] { return viewer.count(signal_type::offer, sessionId) == 1; }));
  ASSERT_TRUE(waitForPhase(AgentHostPhase::inSession));
  EXPECT_TRUE(viewer.count(signal_type::accepted, sessionId) >= 1);

  // The viewer prepared again: a fresh offer on the same session.
  viewerSays(viewer, signal_type::viewerReady, sessionId);
  ASSERT_TRUE(pumpUntil([&] { return viewer.count(signal_type::offer, sessionId) == 2; }));
  EXPECT_EQ(factory.created, 1);

  // The viewer hangs up: the cloud tells the host, which is reachable again.
  viewerSays(viewer, signal_type::hangup, sessionId);
  ASSERT_TRUE(waitForPhase(AgentHostPhase::reachable));
  EXPECT_FALSE(host->currentSessionId());
  EXPECT_FALSE(host->state().sharing);
  // The session's connection is closed, or already gone with the session.
  EXPECT_TRUE(!factory.last || factory.last->closed);
}

TEST_F(AgentHostCloudTest, WithoutViewerReadyTheOfferGoesAfterSixSeconds) {
  goOnline();
  ProtocolViewer viewer(*account);
  runSync(viewer.signal.connect("viewer"), kAgentWatchdog);
  const QString sessionId = ring();
  ASSERT_TRUE(waitForPhase(AgentHostPhase::waitingForViewer));
  // The service forwards to a viewer's connection once it has spoken for the session.
  viewerSays(viewer, signal_type::connected, sessionId);
  clock.advance(AgentHost::kViewerReadyWait - Ms(1));
  EXPECT_EQ(host->state().phase, AgentHostPhase::waitingForViewer);
  EXPECT_FALSE(factory.last->localDescription());
  clock.advance(Ms(1));
  ASSERT_TRUE(pumpUntil([&] { return viewer.count(signal_type::offer, sessionId) == 1; }));
  EXPECT_EQ(host->state().phase, AgentHostPhase::inSession);
}

TEST_F(AgentHostCloudTest, HostHangsUpAndServiceEndIsFollowedOnlyForTheCurrentSession) {
  goOnline();
  ProtocolViewer viewer(*account);
  runSync(viewer.signal.connect("viewer"), kAgentWatchdog);
  const QString first = ring();
  ASSERT_TRUE(waitForPhase(AgentHostPhase::waitingForViewer));
  viewerSays(viewer, signal_type::viewerReady, first);
  ASSERT_TRUE(waitForPhase(AgentHostPhase::inSession));

  // An end for some other session changes nothing.
  fromLan(QJsonObject{{"type", signal_type::ended}, {"sessionId", "ses_other"}, {"reason", "hangup"}});
  EXPECT_EQ(host->currentSessionId(), first);
  EXPECT_EQ(host->state().phase, AgentHostPhase::inSession);

  // The host hangs up: the viewer hears it from the service.
  runSync(host->hangupRemote(), kAgentWatchdog);
  EXPECT_EQ(host->state().phase, AgentHostPhase::reachable);
  EXPECT_FALSE(host->currentSessionId());
  ASSERT_TRUE(pumpUntil([&] { return viewer.count(signal_type::ended, first) == 1; }));
  // A cloud session's hang-up is not for the LAN viewer.
  for (const QJsonObject& m : lan->sent) EXPECT_NE(m.value("sessionId"), first);

  // The service ends the next session (the owner ends it over REST).
  const QString second = ring();
  ASSERT_TRUE(waitForPhase(AgentHostPhase::waitingForViewer));
  runSync(account->sessions->end(second), kAgentWatchdog);
  ASSERT_TRUE(waitForPhase(AgentHostPhase::reachable));
  EXPECT_FALSE(host->currentSessionId());
}

TEST_F(AgentHostCloudTest, AcceptedForAnotherDeviceIsIgnoredAndLanSessionsStayOffTheCloud) {
  goOnline();
  const QString own = *host->state().deviceId;
  fromLan(QJsonObject{
      {"type", signal_type::accepted}, {"sessionId", "lan_other"}, {"deviceId", "dev_someone_else"}});
  EXPECT_FALSE(host->currentSessionId());
  EXPECT_EQ(host->state().phase, AgentHostPhase::reachable);
  EXPECT_EQ(factory.created, 0);

  // The LAN server's acceptance: no device id needed, no ICE servers asked for.
  fromLan(QJsonObject{{"type", signal_type::accepted},
                      {"sessionId", "lan_1"},
                      {"deviceId", own},
                      {"iceServers", QJsonArray{}},
                      {"from", "lan"}});
  ASSERT_TRUE(waitForPhase(AgentHostPhase::waitingForViewer));
  EXPECT_EQ(host->currentSessionId(), "lan_1");
  fromLan(QJsonObject{{"type", signal_type::viewerReady}, {"sessionId", "lan_1"}, {"from", "viewer"}});
  ASSERT_TRUE(waitForPhase(AgentHostPhase::inSession));
  ASSERT_TRUE(factory.last);
  for (const rtc::RtcIceServer& server : factory.last->configuration.iceServers)
    EXPECT_TRUE(server.urls.isEmpty());
  auto sentToLan = [&](const QString& type) {
    return std::count_if(lan->sent.begin(), lan->sent.end(), [&](const QJsonObject& m) {
      return m.value("type") == type && m.value("sessionId") == "lan_1";
    });
  };
  EXPECT_EQ(sentToLan(signal_type::offer), 1);

  runSync(host->hangupRemote(), kAgentWatchdog);
  EXPECT_EQ(sentToLan(signal_type::hangup), 1);
  EXPECT_EQ(host->state().phase, AgentHostPhase::reachable);
}

// A viewer is ready as soon as its own side is, which can be before the host has heard that its
// accept went through: that viewer_ready is answered once the session is set up, without the wait
// for a repeat; one that named another session is not taken for this one's.
TEST_F(AgentHostCloudTest, AViewerReadyThatCameBeforeTheAcceptanceIsAnsweredAtOnce) {
  goOnline();
  struct Case {
    const char* readyFor;
    const char* session;
    bool offersAtOnce;
  };
  for (const Case& c : {Case{"lan_early", "lan_early", true}, Case{"lan_gone", "lan_next", false}}) {
    SCOPED_TRACE(c.session);
    auto offers = [&] {
      return int(std::count_if(lan->sent.begin(), lan->sent.end(), [&](const QJsonObject& m) {
        return m.value("type") == signal_type::offer && m.value("sessionId") == c.session;
      }));
    };
    fromLan(QJsonObject{{"type", signal_type::viewerReady}, {"sessionId", c.readyFor}, {"from", "viewer"}});
    fromLan(QJsonObject{{"type", signal_type::accepted},
                        {"sessionId", c.session},
                        {"deviceId", *host->state().deviceId},
                        {"iceServers", QJsonArray{}},
                        {"from", "lan"}});
    if (c.offersAtOnce) {
      ASSERT_TRUE(pumpUntil([&] { return offers() == 1; }));
      ASSERT_TRUE(waitForPhase(AgentHostPhase::inSession));
    } else {
      ASSERT_TRUE(waitForPhase(AgentHostPhase::waitingForViewer));
      EXPECT_EQ(offers(), 0);
      clock.advance(AgentHost::kViewerReadyWait);
      ASSERT_TRUE(pumpUntil([&] { return offers() == 1; }));
    }
    runSync(host->hangupRemote(), kAgentWatchdog);
    ASSERT_TRUE(waitForPhase(AgentHostPhase::reachable));
  }
}

// Sound is added to the offer only for a viewer whose viewer_ready asks for it, and only while
// the host's setting allows it; any other viewer's session is built as it always was.
TEST_F(AgentHostCloudTest, OnlyAViewerReadyAskingForSoundGetsItAndOnlyWhileTheHostAllowsIt) {
  struct Row {
    std::optional<bool> audioField;
    bool hostAllows;
    int audioTracks;
  };
  const Row rows[] = {
      {std::nullopt, true, 0},
      {false, true, 0},
      {true, false, 0},
      {true, true, 1},
  };
  goOnline();
  const QString own = *host->state().deviceId;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row " << n);
    account->local->setShareSound(row.hostAllows);
    const QString sessionId = QStringLiteral("lan_sound_%1").arg(++n);
    fromLan(QJsonObject{{"type", signal_type::accepted},
                        {"sessionId", sessionId},
                        {"deviceId", own},
                        {"iceServers", QJsonArray{}},
                        {"from", "lan"}});
    ASSERT_TRUE(waitForPhase(AgentHostPhase::waitingForViewer));
    QJsonObject ready{{"type", signal_type::viewerReady}, {"sessionId", sessionId}, {"from", "viewer"}};
    if (row.audioField) ready.insert("audio", *row.audioField);
    fromLan(ready);
    ASSERT_TRUE(waitForPhase(AgentHostPhase::inSession));
    ASSERT_TRUE(factory.last);
    EXPECT_TRUE(factory.last->localDescription());
    EXPECT_EQ(factory.last->audioSendersAsked, row.audioTracks);
    runSync(host->hangupRemote(), kAgentWatchdog);
    ASSERT_TRUE(waitForPhase(AgentHostPhase::reachable));
  }
}

// The user's switch for public STUN servers holds from the next session on, on a host that
// keeps running; a host told to use none never adds any.
TEST_F(AgentHostCloudTest, ThePublicStunSettingHoldsFromTheNextSession) {
  const QString publicStun = QStringLiteral("stun:public-stun.example:3478");
  const QString cloudStun = QStringLiteral("stun:cloud-stun.example:3478");
  struct Row {
    QStringList builtIn;
    bool setting;
    QStringList expected;
  };
  const Row rows[] = {
      {{publicStun}, true, {publicStun}},
      {{publicStun}, false, {}},
      {{publicStun}, true, {publicStun}},
      {{}, true, {}},
  };
  QStringList builtIn{QStringLiteral("unset")};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(n);
    if (row.builtIn != builtIn) {
      host->dispose();
      log.reset();
      AgentHostServices services{account->config,   *account->prefs, *account->local, *account->devices,
                                 *account->runtime, *input,          factory,         clock};
      lan = std::make_shared<FakeLanServer::Record>();
      services.lan = std::make_unique<FakeLanServer>(lan);
      services.builtInStunUrls = row.builtIn;
      builtIn = row.builtIn;
      host = std::make_unique<AgentHost>(std::move(services));
      goOnline();
    }
    account->local->setUsePublicStun(row.setting);
    const QString sessionId = QStringLiteral("lan_stun_%1").arg(++n);
    fromLan(QJsonObject{{"type", signal_type::accepted},
                        {"sessionId", sessionId},
                        {"deviceId", *host->state().deviceId},
                        {"iceServers", QJsonArray{QJsonObject{{"urls", cloudStun}}}},
                        {"from", "lan"}});
    ASSERT_TRUE(waitForPhase(AgentHostPhase::waitingForViewer));
    ASSERT_TRUE(factory.last);
    const rtc::RtcConfiguration& config = factory.last->configuration;
    EXPECT_EQ(config.builtInStunUrls, row.expected);
    QStringList urls;
    for (const rtc::RtcIceServer& server : config.iceServers) urls << server.urls;
    // The cloud's own server is always kept; a public one only where the rule allows it.
    EXPECT_EQ(urls, row.expected + QStringList{cloudStun});
    runSync(host->hangupRemote(), kAgentWatchdog);
    ASSERT_EQ(host->state().phase, AgentHostPhase::reachable);
  }
}

TEST_F(AgentHostCloudTest, ShareSettingsWithoutASessionAreStoredAndPublished) {
  runSync(host->setShareQuality("mid"), kAgentWatchdog);
  EXPECT_EQ(host->state().shareQuality, "mid");
  EXPECT_EQ(account->local->getShareQuality(), "mid");
  runSync(host->setPreferredSourceId(QStringLiteral("screen:1:0")), kAgentWatchdog);
  EXPECT_EQ(host->state().preferredSourceId, "screen:1:0");
  EXPECT_EQ(account->local->getPreferredSourceId(), "screen:1:0");
  // An empty id means the default screen: nothing stored, nothing published.
  runSync(host->setPreferredSourceId(QString()), kAgentWatchdog);
  EXPECT_FALSE(host->state().preferredSourceId);
  EXPECT_FALSE(account->local->getPreferredSourceId());
  EXPECT_EQ(factory.created, 0);
}

// A screen share that records each restart: the quality and the screen asked for.
class RestartRecordingShare : public ScreenShareHook {
 public:
  using Restarts = std::vector<std::pair<std::optional<QString>, std::optional<QString>>>;
  explicit RestartRecordingShare(std::shared_ptr<Restarts> restarts) : _restarts(std::move(restarts)) {}
  Task<> restartScreenShare(std::optional<ShareQuality> quality, std::optional<QString> sourceId,
                            bool) override {
    _restarts->emplace_back(quality ? std::optional(quality->id) : std::nullopt, sourceId);
    co_return;
  }

 private:
  std::shared_ptr<Restarts> _restarts;
};

// During a share: choosing the default screen switches the live session to the first screen
// (the empty id; nothing stored), a preset change restarts at the new preset on the screen shown,
// and the user's re-online leaves the LAN session running.
TEST_F(AgentHostCloudTest, ShareSettingsDuringALanSessionSwitchTheLiveShare) {
  host->dispose();
  log.reset();
  auto restarts = std::make_shared<RestartRecordingShare::Restarts>();
  AgentHostServices services{account->config,   *account->prefs, *account->local, *account->devices,
                             *account->runtime, *input,          factory,         clock};
  lan = std::make_shared<FakeLanServer::Record>();
  services.lan = std::make_unique<FakeLanServer>(lan);
  services.builtInStunUrls = {};
  services.companions.screenShare = [restarts](SessionContext&) {
    return std::make_unique<RestartRecordingShare>(restarts);
  };
  host = std::make_unique<AgentHost>(std::move(services));
  goOnline();
  fromLan(QJsonObject{{"type", signal_type::accepted},
                      {"sessionId", "lan_share"},
                      {"deviceId", *host->state().deviceId},
                      {"iceServers", QJsonArray{}},
                      {"from", "lan"}});
  ASSERT_TRUE(waitForPhase(AgentHostPhase::waitingForViewer));
  fromLan(QJsonObject{{"type", signal_type::viewerReady}, {"sessionId", "lan_share"}, {"from", "viewer"}});
  ASSERT_TRUE(waitForPhase(AgentHostPhase::inSession));

  runSync(host->setPreferredSourceId(QStringLiteral("screen:1:0")), kAgentWatchdog);
  runSync(host->setPreferredSourceId(std::nullopt), kAgentWatchdog);
  runSync(host->setShareQuality(QStringLiteral("high")), kAgentWatchdog);
  const RestartRecordingShare::Restarts expected = {
      {std::nullopt, QStringLiteral("screen:1:0")},
      {std::nullopt, QString("")},
      {QStringLiteral("high"), std::nullopt},
  };
  EXPECT_EQ(*restarts, expected);
  EXPECT_FALSE(account->local->getPreferredSourceId());
  EXPECT_FALSE(host->state().preferredSourceId);

  runSync(host->reOnline(), kAgentWatchdog);
  EXPECT_EQ(host->currentSessionId(), "lan_share");
  EXPECT_EQ(host->state().phase, AgentHostPhase::inSession);
  EXPECT_TRUE(host->state().online);
}

TEST_F(AgentHostCloudTest, SendingAFileWithoutASessionFails) {
  goOnline();
  try {
    runSync(host->sendFileToViewer("/tmp/x"), kAgentWatchdog);
    ADD_FAILURE() << "sent without a session";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "not_in_session");
  }
}

TEST_F(AgentHostCloudTest, SessionThatCannotStartReturnsTheHostToReachable) {
  goOnline();
  factory.failCreate = true;
  fromLan(QJsonObject{
      {"type", signal_type::accepted}, {"sessionId", "lan_broken"}, {"iceServers", QJsonArray{}}});
  ASSERT_TRUE(pumpUntil([&] { return !lan->sent.isEmpty() && !host->currentSessionId(); }));
  EXPECT_EQ(host->state().phase, AgentHostPhase::reachable);
  EXPECT_FALSE(host->state().sharing);
  // The viewer is told instead of being left waiting.
  ASSERT_FALSE(lan->sent.isEmpty());
  EXPECT_EQ(lan->sent.last().value("type"), signal_type::fail);
  EXPECT_EQ(lan->sent.last().value("sessionId"), "lan_broken");
}

}  // namespace
}  // namespace halvoren::test
