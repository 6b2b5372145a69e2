#include "agent/agent_host_support.h"
#include "core/async/run_sync.h"
#include "core/local_prefs.h"
#include "core/protocol/message_types.h"
#include "services/cloud/auth_user_notifier.h"
#include "services/host/agent_host.h"
#include "services/service_container.h"
#include "services/viewer/viewer_desk.h"
#include "support/event_pump.h"
#include "support/fake_peer_connection.h"
#include "ui/app/app_lifecycle.h"
#include "ui/app/auth_refresh.h"
#include "ui/app/halvoren_app.h"
#include "ui/app/router.h"
#include "ui/app/standard_screens.h"
#include "ui/app/tray_service.h"
#include "ui/features/auth/login_screen.h"
#include "ui/features/history/history_row.h"
#include "ui/features/history/history_screen.h"
#include "ui/features/history/history_wording.h"
#include "ui/features/home/file_xfer_bar.h"
#include "ui/features/home/home_screen.h"
#include "ui/features/settings/settings_screen.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui/widgets/hv_notice.h"
#include "ui/widgets/hv_status_pill.h"
#include "ui_support/ui_world.h"
#include "wording/agent_wording.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

// Pictures of the real window for review, one PNG per scene, written only when
// HALVOREN_SCREENSHOTS_DIR names a folder (scripts/screenshots sets it). Another area adds a
// scene with one more TEST_F on this fixture (or its own, using shoot()).
namespace halvoren::ui {
namespace {

using test::pumpUntil;

// Refuses its icon every time, so a tray creation on it can only fail and no icon reaches the
// desktop.
class NoTray : public TrayService {
 public:
  void setIcon(const QIcon&) override { throw std::runtime_error("no tray host"); }
  void setToolTip(const QString&) override {}
  void setMenu(const QList<TrayMenuItem>&) override {}
  void popUpMenu() override {}
  void remove() override {}
};

class Screenshot : public testing::Test {
 protected:
  // On the shared cloud, or on the one at apiBase.
  explicit Screenshot(const QString& apiBase = {}) : world(apiBase) {}

  void SetUp() override {
    dir = qEnvironmentVariable("HALVOREN_SCREENSHOTS_DIR");
    // The skip returns from SetUp() with the window pointer still null, and gtest still runs
    // TearDown(); deleting a null pointer there does nothing.
    if (dir.isEmpty()) GTEST_SKIP() << "HALVOREN_SCREENSHOTS_DIR is not set";
    QDir().mkpath(dir);
    router = std::make_unique<Router>([this] { return world.context->authUser().state().has_value(); });
    router->declareStandardRoutes();
    // Attaches the screens to routes declared just above, so the two calls have to stay in this
    // order.
    registerStandardScreens(*router, *world.context);
    refresh = std::make_unique<AuthRefresh>(world.context->authUser());
    QObject::connect(refresh.get(), &AuthRefresh::changed, router.get(), &Router::refresh);
    window = new HalvorenApp(*world.context, *router);
    window->prepareWindow();
    window->showAndFocus();
    // The exit callback ignores its code, so a quit cannot end the test process.
    lifecycle = std::make_unique<AppLifecycle>(*world.context, tray, systemClock(), [](int) {});
    lifecycle->setWindow(window);
    // Nobody is signed in yet, so this request is redirected and the first screen shown is the
    // login.
    router->go(QStringLiteral("/"));
  }
  void TearDown() override { delete window.data(); }

  // Lets layouts, animations and the first frame settle, then writes the window's picture.
  void shoot(const QString& name) {
    // The condition never holds, so the loop is pumped for the whole limit of 700 and pending
    // events get handled.
    test::pumpUntil([] { return false; }, 700);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    // A failed assertion returns from shoot() alone; the scene that called it carries on.
    ASSERT_TRUE(window->grab().save(path)) << path.toStdString();
    std::printf("[screenshot] %s\n", qPrintable(path));
  }

  // Looks up the current screen on each call and gives null when it is not the login. Callers do
  // not keep the pointer across a sign-in or sign-out, which replaces the screen.
  LoginScreen* login() const { return qobject_cast<LoginScreen*>(window->currentScreen()); }

  QString dir;
  test::UiWorld world;
  NoTray tray;
  std::unique_ptr<Router> router;
  std::unique_ptr<AuthRefresh> refresh;
  QPointer<HalvorenApp> window;
  std::unique_ptr<AppLifecycle> lifecycle;
};

// Holds the cloud's process still, so a request sent meanwhile is answered only once it goes on.
class FrozenCloud {
 public:
  explicit FrozenCloud(qint64 pid) : _pid(pid) { ::kill(pid_t(_pid), SIGSTOP); }
  ~FrozenCloud() { ::kill(pid_t(_pid), SIGCONT); }
  FrozenCloud(const FrozenCloud&) = delete;
  FrozenCloud& operator=(const FrozenCloud&) = delete;

 private:
  qint64 _pid;
};

TEST_F(Screenshot, LoginBusyAndRegisterWithAnError) {
  ASSERT_NE(login(), nullptr);
  shoot(QStringLiteral("login"));
  const QString taken = world.signUp();
  runSync(world.context->authUser().logout());
  ASSERT_NE(login(), nullptr);
  // Signing in while the service cannot answer yet: the form waits with its button busy.
  login()->emailField()->setText(taken);
  login()->passwordField()->setText(QStringLiteral("not-the-password"));
  {
    ASSERT_GT(test::sharedCloud().pid(), 0);
    FrozenCloud frozen(test::sharedCloud().pid());
    login()->submit();
    ASSERT_TRUE(login()->busy());
    shoot(QStringLiteral("login_busy"));
    EXPECT_TRUE(login()->busy()) << "the sign-in ended while the service was held";
  }
  ASSERT_TRUE(pumpUntil([&] { return !login()->busy(); }));
  login()->toggleMode();
  login()->nicknameField()->setText(QStringLiteral("Lin"));
  login()->emailField()->setText(taken);
  login()->passwordField()->setText(QStringLiteral("pass-word-1"));
  login()->submit();
  ASSERT_TRUE(pumpUntil([&] { return !login()->busy(); }));
  shoot(QStringLiteral("register_error"));
}

TEST_F(Screenshot, HomeOnlineWithRecentsAndTheClosePrompt) {
  LocalPrefs& prefs = world.services->localPrefs();
  prefs.rememberRemote(QStringLiteral("192.168.1.20"), QStringLiteral("lan-pass"));
  prefs.rememberRemote(QStringLiteral("318204577"), QStringLiteral("k7Qm2x"));
  prefs.updateRecentRemoteRemark(QStringLiteral("318204577"), QStringLiteral("公司电脑"));
  prefs.rememberRemote(QStringLiteral("905112348"), QStringLiteral("h4Lp9z"));
  world.signUp();
  ASSERT_EQ(router->location(), QStringLiteral("/"));
  AgentHost& host = world.context->agentHost();
  ASSERT_TRUE(pumpUntil([&] { return host.state().online && host.state().devicePassword.has_value(); }))
      << AgentWording::statusLine(host.state().status).toStdString();
  shoot(QStringLiteral("home"));
  spawn(world.context->tasks(), lifecycle->promptClose(), "prompt");
  ASSERT_TRUE(pumpUntil([&] { return lifecycle->promptOpen(); }));
  shoot(QStringLiteral("close_prompt"));
}

// Controlling another machine (the sessions bar) with four recents: "立即连接" must stay on the
// window.
TEST_F(Screenshot, HomeWithTheSessionsBarAndFourRecents) {
  LocalPrefs& prefs = world.services->localPrefs();
  for (const char* code : {"905112348", "318204577", "482913775", "190022318"})
    prefs.rememberRemote(QString::fromLatin1(code), QStringLiteral("pw"));
  world.signUp();
  ViewerDesk& desk = world.context->viewerDesk();
  desk.open(QStringLiteral("482913775"), std::nullopt, QStringLiteral("pw"), QStringLiteral("Studio"));
  desk.hide();
  auto* home = qobject_cast<HomeScreen*>(window->currentScreen());
  ASSERT_NE(home, nullptr);
  shoot(QStringLiteral("home_sessions_four_recents"));
  auto* connect = home->findChild<QPushButton*>(QStringLiteral("connect"));
  ASSERT_NE(connect, nullptr);
  // Whole, and not cut by the page's scrolled area.
  EXPECT_EQ(connect->visibleRegion().boundingRect(), connect->rect()) << "立即连接 is cut off";
}

// This machine controlled from elsewhere: a viewer rang it through the cloud and its session is
// up (the fake peer connection stands in for the network), and the host is sending a file to
// that viewer. The local panel shows "发送文件给对方" and "断开远程控制", the transfer bar its
// progress.
TEST_F(Screenshot, TheControlledHostWithItsButtonsAndTransferBar) {
  world.signUp();
  AgentHost& host = world.context->agentHost();
  ASSERT_TRUE(pumpUntil([&] { return host.state().online && host.state().devicePassword.has_value(); }))
      << AgentWording::statusLine(host.state().status).toStdString();
  test::CloudAccount other(test::sharedCloud().baseUrl());
  runSync(other.auth->registerAccount(test::UiWorld::uniqueEmail(), QStringLiteral("viewer-pass-1")),
          test::kAgentWatchdog);
  test::ProtocolViewer viewer(other);
  runSync(viewer.signal.connect(QStringLiteral("viewer")), test::kAgentWatchdog);
  const QString sessionId = test::ringHost(*other.sessions, host.state());
  ASSERT_TRUE(pumpUntil([&] { return host.state().sharing; }));
  viewer.signal.sendMessage(QJsonObject{{"type", signal_type::viewerReady}, {"sessionId", sessionId}});
  ASSERT_TRUE(pumpUntil([&] { return viewer.count(signal_type::offer, sessionId) >= 1; }));
  test::FakePeerConnection* link = world.peerConnections ? world.peerConnections->last.data() : nullptr;
  ASSERT_NE(link, nullptr);
  link->emitIceState(QStringLiteral("connected"));
  test::FakeDataChannel* files = link->channel(QStringLiteral("xfer"));
  ASSERT_NE(files, nullptr);
  files->setState(rtc::DataChannelState::Open);
  ASSERT_TRUE(pumpUntil([&] { return host.state().status.line == AgentHostLine::controlled; }))
      << AgentWording::statusLine(host.state().status).toStdString();

  // The viewer acknowledges the chunks for a while and then stops, so the transfer stays
  // under way part-done.
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("季度报告-终稿.pdf"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8 * 1024 * 1024, 'x'));
  }
  spawn(world.context->tasks(), host.sendFileToViewer(path), "[shots] send");
  QString transferId;
  ASSERT_TRUE(pumpUntil([&] {
    for (const QString& text : files->sentTexts) {
      const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
      if (m.value("type") == control_type::fileStart) transferId = m.value("id").toString();
    }
    return !transferId.isEmpty();
  }));
  // A few chunks more at a time, each step given longer than the sender waits between two
  // reports of its progress, until the bar stands at about a quarter.
  int acked = 0;
  ASSERT_TRUE(pumpUntil([&] {
    if (host.state().xferActive && host.state().xferPercent.value_or(0) >= 25) return true;
    acked += 4;
    files->receiveText(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", control_type::fileChunkAck}, {"id", transferId}, {"index", acked}})
            .toJson(QJsonDocument::Compact)));
    pumpUntil([] { return false; }, 250);
    return false;
  }));
  auto* home = qobject_cast<HomeScreen*>(window->currentScreen());
  ASSERT_NE(home, nullptr);
  shoot(QStringLiteral("home_controlled_sending"));
  EXPECT_FALSE(home->findChild<QPushButton*>(QStringLiteral("sendFile"))->isHidden());
  EXPECT_FALSE(home->findChild<QPushButton*>(QStringLiteral("hangup"))->isHidden());
  EXPECT_FALSE(home->fileXferBar()->isHidden());
  host.cancelFileTransfer();
  ASSERT_TRUE(pumpUntil([&] { return !host.state().xferActive; }));
}

// A notice over a screen, and the two confirmations of the history.
TEST_F(Screenshot, ANoticeAndTheHistoryConfirmations) {
  LocalPrefs& prefs = world.services->localPrefs();
  prefs.rememberRemote(QStringLiteral("318204577"), QStringLiteral("k7Qm2x"));
  prefs.updateRemoteRemark(QStringLiteral("318204577"), QStringLiteral("公司电脑"));
  prefs.rememberRemote(QStringLiteral("905112348"), QStringLiteral("h4Lp9z"));
  world.signUp();
  router->go(QStringLiteral("/history"));
  HistoryScreen* screen = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    screen = qobject_cast<HistoryScreen*>(window->currentScreen());
    return screen && !screen->loading() && screen->rowsComplete();
  }));
  HvNotice::show(screen, HistoryWording::codeCopied());
  shoot(QStringLiteral("notice"));
  HistoryRow* row = screen->rowFor(QStringLiteral("318204577"));
  ASSERT_NE(row, nullptr);
  emit row->iconAction(HistoryRow::Action::remove)->triggered();
  shoot(QStringLiteral("history_delete_confirm"));
  for (HvDialog* d : window->findChildren<HvDialog*>())
    if (d->isOpen()) d->done(QString());
  screen->clearButton()->click();
  shoot(QStringLiteral("history_clear_confirm"));
}

// A cloud of its own for the scene that loses it.
test::CloudServiceProcess& stoppableCloud() {
  static QTemporaryDir data;
  static test::CloudServiceProcess cloud(data.path());
  if (!cloud.running() && !cloud.start()) throw std::runtime_error(cloud.output().toStdString());
  return cloud;
}

class ScreenshotLosingTheCloud : public Screenshot {
 protected:
  ScreenshotLosingTheCloud()
      : Screenshot(qEnvironmentVariableIsEmpty("HALVOREN_SCREENSHOTS_DIR") ? QString()
                                                                           : stoppableCloud().baseUrl()) {}
};

// The home's status pill grey while this machine's host starts and the cloud has not answered
// yet, and red when the cloud is gone (the host waits to try again).
TEST_F(ScreenshotLosingTheCloud, TheHomePillGreyWhileStartingAndRedWhenTheCloudIsGone) {
  world.signUp();
  AgentHost& host = world.context->agentHost();
  ASSERT_TRUE(pumpUntil([&] { return host.state().online; }))
      << AgentWording::statusLine(host.state().status).toStdString();
  ASSERT_NE(qobject_cast<HomeScreen*>(window->currentScreen()), nullptr);
  runSync(host.stop(), test::kAgentWatchdog);
  {
    FrozenCloud frozen(stoppableCloud().pid());
    spawn(world.context->tasks(), host.start(), "[shots] start while the cloud is held");
    ASSERT_TRUE(pumpUntil([&] { return host.state().tone() == StatusTone::idle; }))
        << AgentWording::statusLine(host.state().status).toStdString();
    shoot(QStringLiteral("home_pill_grey"));
    EXPECT_EQ(host.state().tone(), StatusTone::idle)
        << AgentWording::statusLine(host.state().status).toStdString();
  }
  ASSERT_TRUE(pumpUntil([&] { return host.state().online; }))
      << AgentWording::statusLine(host.state().status).toStdString();
  runSync(host.stop(), test::kAgentWatchdog);
  // Ended by its id: after being held and let go, its QProcess no longer waits for it reliably.
  ASSERT_EQ(::kill(pid_t(stoppableCloud().pid()), SIGTERM), 0);
  spawn(world.context->tasks(), host.start(), "[shots] start without the cloud");
  ASSERT_TRUE(pumpUntil([&] { return !host.state().online && host.state().tone() == StatusTone::alert; }))
      << AgentWording::statusLine(host.state().status).toStdString();
  shoot(QStringLiteral("home_pill_red"));
}

// The host's status pill in its three tones: reachable, not online, failed.
TEST_F(Screenshot, StatusPillsGreenGreyAndRed) {
  QWidget strip;
  strip.setObjectName(QStringLiteral("pillStrip"));
  strip.setAutoFillBackground(true);
  QPalette pal = strip.palette();
  pal.setColor(QPalette::Window, HalvorenTheme::background());
  strip.setPalette(pal);
  auto* row = new QHBoxLayout(&strip);
  row->setContentsMargins(24, 18, 24, 18);
  row->setSpacing(16);
  row->addWidget(new HvStatusPill(AgentWording::reachable(), HvStatusPill::Tone::ok, &strip));
  row->addWidget(new HvStatusPill(AgentWording::notOnline(), HvStatusPill::Tone::idle, &strip));
  row->addWidget(new HvStatusPill(AgentWording::startFailed(QStringLiteral("无法连接服务器")),
                                  HvStatusPill::Tone::alert, &strip));
  row->addStretch(1);
  strip.resize(720, 72);
  strip.show();
  test::pumpUntil([] { return false; }, 300);
  const QString path = QDir(dir).filePath(QStringLiteral("status_pills.png"));
  ASSERT_TRUE(strip.grab().save(path));
  std::printf("[screenshot] %s\n", qPrintable(path));
}

TEST_F(Screenshot, HistoryAndSettingsInTheShell) {
  LocalPrefs& prefs = world.services->localPrefs();
  prefs.rememberRemote(QStringLiteral("192.168.1.20"), QStringLiteral("lan-pass"));
  prefs.rememberRemote(QStringLiteral("318204577"), QStringLiteral("k7Qm2x"));
  prefs.updateRemoteRemark(QStringLiteral("318204577"), QStringLiteral("公司电脑"));
  prefs.updateRemoteNote(QStringLiteral("318204577"), QStringLiteral("打印机在三楼"));
  prefs.rememberRemote(QStringLiteral("905112348"), QStringLiteral("h4Lp9z"));
  world.signUp();
  router->go(QStringLiteral("/history"));
  ASSERT_TRUE(pumpUntil([&] {
    auto* screen = qobject_cast<HistoryScreen*>(window->currentScreen());
    return screen && !screen->loading() && screen->rowsComplete();
  }));
  shoot(QStringLiteral("shell_history"));
  router->go(QStringLiteral("/settings"));
  ASSERT_TRUE(pumpUntil([&] {
    auto* screen = qobject_cast<SettingsScreen*>(window->currentScreen());
    return screen && !screen->loading();
  }));
  shoot(QStringLiteral("shell_settings"));
}

}  // namespace
}  // namespace halvoren::ui
