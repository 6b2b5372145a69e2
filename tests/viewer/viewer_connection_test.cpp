// The viewer's connection controller end to end: the real halvoren-cloud on loopback, real
// GStreamer sessions on both ends. The host side is played by an agent-role session that this
// test drives through its own signal client, answering the cloud the way a host does.
#include "services/viewer/viewer_connection.h"
#include "core/async/run_sync.h"
#include "core/async/serial_queue.h"
#include "core/async/task_scope.h"
#include "core/local_prefs.h"
#include "core/protocol/message_types.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/api/auth_service.h"
#include "services/api/device_service.h"
#include "services/api/local_cloud_prefs.h"
#include "services/api/session_api.h"
#include "services/session/webrtc_session.h"
#include "services/signal/signal_client.h"
#include "services/viewer/host_ime.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/memory_secret_store.h"
#include "support/recording_input_sink.h"
#include "support/synthetic_screen_share.h"

#include "platform/linux/file_secret_store.h"

#include "fake_ime_lock.h"
#include "test_host.h"

#include <QImage>
#include <QProcess>

#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

constexpr Ms kWatchdog{15000};

class ViewerConnectionTest : public testing::Test {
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
    config.apiBase = cloud->baseUrl();
    config.webBase = cloud->baseUrl();
    config.appVersion = "1.0.0";
    local = std::make_unique<LocalPrefs>(home.filePath("prefs.ini"), secrets, systemClock());
    prefs = std::make_unique<LocalCloudPrefs>(*local);
    client = createHalvorenClient(config, prefs->tokenSource());
    AuthService auth(config, *client, *prefs);
    const QString email = QStringLiteral("viewer-%1@example.com").arg(QDateTime::currentMSecsSinceEpoch());
    runSync(auth.registerAccount(email, "viewer-pass-1", QString("Viewer")), kWatchdog);
    DeviceService devices(*client, *prefs);
    device = runSync(devices.create("Host Box", DeviceService::randomPassword()), kWatchdog);
    devicePassword = DeviceService::randomPassword();
    runSync(devices.resetPassword(device.id, devicePassword), kWatchdog);
    sessions = std::make_unique<SessionApi>(*client);
    host = std::make_unique<TestHost>(config, *prefs, factory, device.id);
    ASSERT_TRUE(host->goOnline());
  }

  void TearDown() override {
    if (viewer) runSync(viewer->dispose(), kWatchdog);
    viewer.reset();
    host.reset();
  }

  void openViewer(QString code, QString password) {
    ViewerConnectionInputs inputs;
    inputs.deviceCode = code;
    inputs.password = password;
    inputs.close = [this] { closeRequests++; };
    ViewerConnectionServices services{*sessions, ime};
    services.createSession = [this](QVariantList ice, QString id, SignalSender& signal) {
      WebrtcSessionServices s{factory, systemClock()};
      s.builtInStunUrls = {};
      return std::make_unique<WebrtcSession>(ice, WebrtcRole::viewer, id, signal, s);
    };
    services.rememberRemote = [this](const QString& c, const QString& p) { local->rememberRemote(c, p); };
    viewer =
        std::make_unique<ViewerConnection>(inputs, std::make_unique<SignalClient>(config, *prefs), services);
    QObject::connect(viewer.get(), &ViewerConnection::changed, [this] {
      if (statuses.isEmpty() || statuses.last() != viewer->view().status) statuses << viewer->view().status;
    });
    statuses << viewer->view().status;
    viewer->start();
  }

  bool waitStatus(const QString& status) {
    return pumpUntil([&] { return viewer->view().status == status; });
  }
  std::string trail() const {
    QStringList hostSaw;
    for (const QJsonObject& m : host->inbox) hostSaw << m.value("type").toString();
    return (statuses.join(QStringLiteral(" → ")) + QStringLiteral("; host saw ") + hostSaw.join(' '))
        .toStdString();
  }

  static QTemporaryDir* dataDir;
  static CloudServiceProcess* cloud;
  QTemporaryDir home;
  MemorySecretStore secrets;
  AppConfig config;
  std::unique_ptr<LocalPrefs> local;
  std::unique_ptr<LocalCloudPrefs> prefs;
  std::unique_ptr<HalvorenClient> client;
  std::unique_ptr<SessionApi> sessions;
  Device device;
  QString devicePassword;
  rtc::GstPeerConnectionFactory factory;
  FakeImeLock imeBackend;
  HostIme ime{imeBackend, [] {}};
  std::unique_ptr<TestHost> host;
  std::unique_ptr<ViewerConnection> viewer;
  QStringList statuses;
  int closeRequests = 0;
};

QTemporaryDir* ViewerConnectionTest::dataDir = nullptr;
CloudServiceProcess* ViewerConnectionTest::cloud = nullptr;

TEST_F(ViewerConnectionTest, CloudPathConnectsShowsTheScreenCarriesInputAndEndsThroughTheApi) {
  openViewer(device.deviceCode, devicePassword);
  ASSERT_TRUE(waitStatus("已连接")) << trail();
  const QStringList expectedOrder = {"连接中…", "正在连接…", "协商中…", "已连接"};
  int at = 0;
  for (const QString& s : statuses) at += at < expectedOrder.size() && s == expectedOrder[at];
  EXPECT_EQ(at, expectedOrder.size()) << trail();
  EXPECT_FALSE(viewer->view().detail);

  // "已连接" may come first from the link's own state; the host's confirmation follows.
  ASSERT_TRUE(pumpUntil([&] { return !local->getRecentRemotes().isEmpty(); }));
  const auto history = local->getRecentRemotes();
  EXPECT_EQ(history.first().deviceCode(), device.deviceCode);
  EXPECT_EQ(history.first().password(), devicePassword);

  WebrtcSession* session = viewer->session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(pumpUntil([&] { return session->remoteRenderer().framesReceived() > 5; }));
  EXPECT_EQ(session->remoteRenderer().frameWidth(), 640);

  // Pointer input reaches the host's injector, one move per drawn frame.
  EXPECT_TRUE(imeBackend.calls.contains("disable"));  // the active, connected tab holds the keyboard
  ASSERT_TRUE(pumpUntil([&] {
    return session->inputChannel() && session->inputChannel()->readyState() == QLatin1String("open");
  }));
  const QSizeF view(640, 360);
  for (int x : {100, 200, 320}) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 90), QPointF(x, 90), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    viewer->input().mouseMove(move, view);
  }
  viewer->input().frameDrawn();
  ASSERT_TRUE(pumpUntil([&] { return !host->injector.calls.isEmpty(); }));
  EXPECT_EQ(host->injector.calls, QStringList{"move 0.5 0.25"});

  // Closing the tab ends the session through the cloud; the host hears of it.
  const QString sessionId = viewer->sessionId().value();
  runSync(viewer->dispose(), kWatchdog);
  EXPECT_TRUE(imeBackend.calls.contains("restore"));
  ASSERT_TRUE(pumpUntil([&] {
    return std::any_of(host->inbox.begin(), host->inbox.end(), [&](const QJsonObject& m) {
      return m.value("type") == "session.ended" && m.value("sessionId") == sessionId;
    });
  }));
}

TEST_F(ViewerConnectionTest, WrongPasswordFails) {
  openViewer(device.deviceCode, QStringLiteral("not-the-password"));
  ASSERT_TRUE(waitStatus("失败")) << trail();
  EXPECT_EQ(viewer->view().detail, "验证码错误");
  EXPECT_TRUE(viewer->view().failed);
  EXPECT_FALSE(viewer->session());
  EXPECT_TRUE(local->getRecentRemotes().isEmpty());
}

TEST_F(ViewerConnectionTest, HostHangingUpEndsTheSession) {
  openViewer(device.deviceCode, devicePassword);
  ASSERT_TRUE(waitStatus("已连接")) << trail();
  host->hangUp();
  ASSERT_TRUE(waitStatus("已断开")) << trail();
  EXPECT_EQ(viewer->view().detail, "对方已挂断");
  EXPECT_TRUE(pumpUntil([&] { return viewer->session() == nullptr; }));
  EXPECT_FALSE(viewer->input().keysHooked());
}

TEST_F(ViewerConnectionTest, LosingTheCloudShowsNetworkLossAndReconnectRestoresTheChoices) {
  openViewer(device.deviceCode, devicePassword);
  ASSERT_TRUE(waitStatus("已连接")) << trail();
  viewer->setViewOnly(true);
  viewer->setPrivacy(true);
  EXPECT_FALSE(viewer->input().keysHooked());

  const quint16 port = cloud->port();
  cloud->stop();
  ASSERT_TRUE(waitStatus("网络中断")) << trail();
  EXPECT_EQ(viewer->view().detail, "信令已断开，网络恢复后可重新连接");
  EXPECT_FALSE(viewer->session());

  // The same service comes back on the same address; the host goes online again.
  delete cloud;
  cloud = new CloudServiceProcess(dataDir->path(), {"--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
  ASSERT_TRUE(cloud->start()) << cloud->output().toStdString();
  ASSERT_EQ(cloud->port(), port);
  host = std::make_unique<TestHost>(config, *prefs, factory, device.id);
  ASSERT_TRUE(host->goOnline());

  statuses.clear();
  viewer->retryConnect();
  ASSERT_TRUE(waitStatus("已连接")) << trail();
  EXPECT_EQ(statuses.value(0), "正在重连…");
  EXPECT_TRUE(viewer->view().viewOnly);
  // The new session on the host was told what the screen shows: no control, privacy on.
  ASSERT_TRUE(pumpUntil([&] { return host->session && !host->session->controlAllowed(); })) << trail();
  EXPECT_TRUE(pumpUntil([&] { return host->session->privacy(); }));
}

// `halvoren --view CODE --snapshot FILE` as a user runs it: its own profile signed in to the
// account, the password from the environment.
TEST_F(ViewerConnectionTest, ViewCommandWritesTheFirstPictureOnlyWhenOneArrives) {
  QTemporaryDir profile;
  const QString configDir = profile.filePath(".config/halvoren");
  {
    FileSecretStore store(QDir(configDir).filePath(FileSecretStore::defaultFileName()));
    LocalPrefs childPrefs(QDir(configDir).filePath("preferences.ini"), store, systemClock());
    childPrefs.setToken(local->getToken().value());
  }
  struct Row {
    QString password;
    int exitCode;
  };
  for (const Row& row : {Row{devicePassword, 0}, Row{"not-the-password", 1}}) {
    const QString png = profile.filePath("out.png");
    QFile::remove(png);
    QProcess viewerProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", profile.path());
    env.insert("XDG_CONFIG_HOME", profile.filePath(".config"));
    // No keyring (and no attempt to start one): the profile's file store holds the token.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    env.remove("DISPLAY");
    env.insert("HALVOREN_API_BASE", cloud->baseUrl());
    env.insert("HALVOREN_WEB_BASE", cloud->baseUrl());
    env.insert("HALVOREN_DEVICE_PASSWORD", row.password);
    viewerProcess.setProcessEnvironment(env);
    viewerProcess.setProcessChannelMode(QProcess::MergedChannels);
    viewerProcess.start(
        QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"),
        {"--view", device.deviceCode, "--snapshot", png, "--timeout-ms", "20000", "--no-public-stun"});
    ASSERT_TRUE(pumpUntil([&] { return viewerProcess.state() == QProcess::NotRunning; }, 60000));
    const QString output = QString::fromUtf8(viewerProcess.readAll());
    EXPECT_EQ(viewerProcess.exitCode(), row.exitCode) << output.toStdString();
    if (row.exitCode == 0) {
      EXPECT_TRUE(output.contains("[view] 已连接")) << output.toStdString();
      const QImage image(png);
      EXPECT_EQ(image.size(), QSize(640, 360));
    } else {
      EXPECT_TRUE(output.contains("验证码错误")) << output.toStdString();
      EXPECT_FALSE(QFile::exists(png));
    }
  }
}

}  // namespace
}  // namespace halvoren::test
