// The viewer's connection controller end to end: the real halvoren-cloud on loopback and a real
// AgentHost on a private X server, real GStreamer sessions on both ends. The cloud and the host
// are started once for the whole group; each test opens its own viewer tab.
#include "services/viewer/viewer_connection.h"
#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"
#include "core/protocol/message_types.h"
#include "services/signal/signal_client.h"
#include "support/event_pump.h"
#include "support/fake_peer_connection.h"
#include "support/scripted_http_server.h"
#include "utils/agent_wording.h"
#include "utils/command_line_wording.h"
#include "utils/viewer_wording.h"

#include "platform/linux/file_secret_store.h"

#include "agent_host_rig.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace halvoren::test {
namespace {

constexpr Ms kWatchdog{15000};

class ViewerConnectionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig = new AgentHostRig;
    if (!rig->start(QStringLiteral("viewer-e2e@example.com"))) FAIL() << rig->error.toStdString();
  }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(rig && rig->cloud && rig->cloud->running()) << (rig ? rig->error.toStdString() : "");
    ASSERT_TRUE(pumpUntil([] { return rig->host->state().status == AgentWording::reachable(); }))
        << rig->host->state().status.toStdString();
    rig->imeBackend.calls.clear();
  }

  void TearDown() override {
    if (viewer) runSync(viewer->dispose(), kWatchdog);
    viewer.reset();
  }

  void openViewer(QString code, QString password, SessionApi* sessions = nullptr) {
    ViewerConnectionInputs inputs;
    inputs.deviceCode = code;
    inputs.password = password;
    inputs.close = [this] { closeRequests++; };
    viewer = rig->openViewer(inputs, sessions);
    QObject::connect(viewer.get(), &ViewerConnection::changed, [this] {
      if (statuses.isEmpty() || statuses.last() != viewer->view().status) statuses << viewer->view().status;
    });
    statuses << viewer->view().status;
    viewer->start();
  }

  // Waits until the status has been shown, read from the recorded trail: a loaded machine can
  // move a connected tab on to "协商中…" and "已收到画面" between two looks at the current one.
  bool waitStatus(const QString& status) {
    return pumpUntil([&] { return statuses.contains(status); });
  }
  std::string trail() const {
    return (statuses.join(QStringLiteral(" → ")) + QStringLiteral("; host: ") + rig->host->state().status)
        .toStdString();
  }
  // The host's own screen, decoded at its own size.
  bool decodesHostScreen() {
    WebrtcSession* session = viewer->session();
    return session && pumpUntil([&] {
             auto frame = session->remoteRenderer().lastFrame();
             return frame && frame->width == AgentHostRig::kScreenWidth &&
                    frame->height == AgentHostRig::kScreenHeight;
           });
  }

  static AgentHostRig* rig;
  std::unique_ptr<ViewerConnection> viewer;
  QStringList statuses;
  int closeRequests = 0;
};

AgentHostRig* ViewerConnectionTest::rig = nullptr;

TEST_F(ViewerConnectionTest, CloudPathConnectsShowsTheScreenCarriesInputAndEndsThroughTheApi) {
  const QString code = rig->deviceCode();
  openViewer(code, rig->devicePassword());
  ASSERT_TRUE(waitStatus("已连接")) << trail();
  const QStringList expectedOrder = {"连接中…", "正在连接…", "协商中…", "已连接"};
  int at = 0;
  for (const QString& s : statuses) at += at < expectedOrder.size() && s == expectedOrder[at];
  EXPECT_EQ(at, expectedOrder.size()) << trail();
  EXPECT_FALSE(viewer->view().detail);

  // "已连接" may come first from the link's own state; the host's confirmation follows.
  LocalPrefs& history = *rig->viewerAccount->local;
  ASSERT_TRUE(pumpUntil([&] {
    const auto remotes = history.getRecentRemotes();
    return !remotes.isEmpty() && remotes.first().deviceCode() == code;
  }));
  EXPECT_EQ(history.getRecentRemotes().first().password(), rig->devicePassword());

  ASSERT_TRUE(decodesHostScreen());
  EXPECT_EQ(rig->host->state().status, AgentWording::controlled());

  // A pointer move through the letterboxed view lands on the host's display.
  EXPECT_TRUE(rig->imeBackend.calls.contains("disable"));  // the active, connected tab holds the keyboard
  WebrtcSession* session = viewer->session();
  ASSERT_TRUE(pumpUntil([&] {
    return session->inputChannel() && session->inputChannel()->readyState() == rtc::DataChannelState::Open;
  }));
  const QSizeF view(1000, 600);  // the 800×600 picture sits 100 px in from the left
  for (int x : {150, 220, 300}) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 300), QPointF(x, 300), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    viewer->input().mouseMove(move, view);
  }
  viewer->input().frameDrawn();
  QString location;
  ASSERT_TRUE(pumpUntil([&] {
    location = rig->pointer();
    return location.contains("X=200") && location.contains("Y=300");
  })) << location.toStdString();

  // Closing the tab ends the session through the cloud; the host hears of it.
  const QString sessionId = viewer->sessionId().value();
  runSync(viewer->dispose(), kWatchdog);
  EXPECT_TRUE(rig->imeBackend.calls.contains("restore"));
  ASSERT_TRUE(pumpUntil([&] { return rig->host->currentSessionId() != sessionId; }));
  EXPECT_TRUE(pumpUntil([&] { return rig->host->state().status == AgentWording::reachable(); }));
}

TEST_F(ViewerConnectionTest, WrongPasswordFails) {
  openViewer(rig->deviceCode(), QStringLiteral("not-the-password"));
  ASSERT_TRUE(waitStatus("失败")) << trail();
  EXPECT_EQ(viewer->view().detail, "验证码错误");
  EXPECT_TRUE(viewer->view().failed);
  EXPECT_FALSE(viewer->session());
  for (const auto& remote : rig->viewerAccount->local->getRecentRemotes())
    EXPECT_NE(remote.password(), "not-the-password");
  EXPECT_FALSE(rig->host->currentSessionId());
}

TEST_F(ViewerConnectionTest, HostHangingUpEndsTheSession) {
  openViewer(rig->deviceCode(), rig->devicePassword());
  ASSERT_TRUE(waitStatus("已连接")) << trail();
  ASSERT_TRUE(pumpUntil([&] { return rig->host->currentSessionId() == viewer->sessionId(); }));
  runSync(rig->host->hangupRemote(), kWatchdog);
  ASSERT_TRUE(waitStatus("已断开")) << trail();
  EXPECT_EQ(viewer->view().detail, "对方已挂断");
  EXPECT_TRUE(pumpUntil([&] { return viewer->session() == nullptr; }));
  EXPECT_FALSE(viewer->input().keysHooked());
}

// The LAN path by address: straight to the host's LAN server, no cloud involved. The tab's
// session service points at a server that records every request; closing must not reach it.
TEST_F(ViewerConnectionTest, LanPathByAddressConnectsWithoutTheCloud) {
  ScriptedHttpServer notTheCloud;
  ASSERT_TRUE(notTheCloud.listen());
  AppConfig config;
  config.apiBase = notTheCloud.baseUrl();
  config.webBase = notTheCloud.baseUrl();
  config.appVersion = "1.0.0";
  auto client = createHalvorenClient(config, rig->viewerAccount->prefs->tokenSource());
  SessionApi sessions(*client);

  openViewer(QStringLiteral("127.0.0.1"), rig->devicePassword(), &sessions);
  ASSERT_TRUE(waitStatus("已连接")) << trail();
  EXPECT_TRUE(viewer->isLanPath());
  EXPECT_TRUE(viewer->sessionId().value_or(QString()).startsWith("lan_"));
  ASSERT_TRUE(decodesHostScreen());
  EXPECT_TRUE(pumpUntil([&] { return rig->host->state().status == AgentWording::controlled(); }));

  runSync(viewer->dispose(), kWatchdog);
  viewer.reset();
  ASSERT_TRUE(pumpUntil([&] { return rig->host->state().status == AgentWording::reachable(); }));
  EXPECT_TRUE(notTheCloud.requests().isEmpty());
}

// The second "ready" goes out 800 ms after the first, for that attempt and session only. The
// host side is a bare agent connection of a second device, which only accepts and listens.
TEST_F(ViewerConnectionTest, ViewerReadyIsRepeatedOnceAfter800msForItsOwnSession) {
  RigAccount& owner = *rig->hostAccount;
  const QString password = DeviceService::randomPassword();
  const Device device = runSync(owner.devices->create("Listening Box", password), kWatchdog);
  SignalClient agent(owner.config, *owner.prefs);
  QList<QJsonObject> heard;
  SignalHandler handler = makeSignalHandler([&](const QJsonObject& m) {
    heard << m;
    if (m.value("type") == signal_type::incoming) {
      const QString id = m.value("session").toObject().value("id").toString();
      agent.send(signal_type::accept, QJsonObject{{"sessionId", id}});
    }
  });
  agent.addHandler(handler);
  runSync(agent.connect(QStringLiteral("agent"), device.id), kWatchdog);
  ASSERT_TRUE(pumpUntil([&] {
    return std::any_of(heard.begin(), heard.end(),
                       [](const QJsonObject& m) { return m.value("type") == signal_type::ready; });
  }));
  auto readies = [&](const std::optional<QString>& sessionId) {
    return int(std::count_if(heard.begin(), heard.end(), [&](const QJsonObject& m) {
      return m.value("type") == signal_type::viewerReady && m.value("sessionId") == sessionId.value_or("?");
    }));
  };

  ManualClock clock;
  FakePeerConnectionFactory peers;
  ViewerConnectionInputs inputs;
  inputs.deviceCode = device.deviceCode;
  inputs.password = password;
  ViewerConnectionServices services{*rig->viewerAccount->sessions, rig->ime, clock};
  services.createSession = [&](QVariantList ice, QString id, SignalSender& signal) {
    WebrtcSessionServices s{peers, systemClock()};
    s.builtInStunUrls = {};
    return std::make_unique<WebrtcSession>(ice, WebrtcRole::viewer, id, signal, s);
  };
  viewer = std::make_unique<ViewerConnection>(
      inputs, std::make_unique<SignalClient>(rig->viewerAccount->config, *rig->viewerAccount->prefs),
      services);
  viewer->start();

  // The first one, sent while the socket may still have been opening, is not lost.
  ASSERT_TRUE(pumpUntil([&] { return viewer->sessionId() && readies(viewer->sessionId()) == 1; }));
  const QString first = *viewer->sessionId();
  clock.advance(ViewerConnection::kViewerReadyRepeat);
  ASSERT_TRUE(pumpUntil([&] { return readies(first) == 2; }));

  // A new attempt: the old session's repeat is gone, the new one gets its own.
  clock.advance(Ms(5000));
  runSync(viewer->retryConnectTask(), kWatchdog);
  ASSERT_TRUE(pumpUntil([&] { return viewer->sessionId() != first && readies(viewer->sessionId()) == 1; }));
  const QString second = *viewer->sessionId();
  clock.advance(ViewerConnection::kViewerReadyRepeat);
  ASSERT_TRUE(pumpUntil([&] { return readies(second) == 2; }));
  EXPECT_EQ(readies(first), 2);

  runSync(viewer->dispose(), kWatchdog);
  viewer.reset();
  runSync(agent.disconnect(), kWatchdog);
}

TEST_F(ViewerConnectionTest, LosingTheCloudShowsNetworkLossAndReconnectRestoresTheChoices) {
  openViewer(rig->deviceCode(), rig->devicePassword());
  ASSERT_TRUE(waitStatus("已连接")) << trail();
  viewer->setViewOnly(true);
  viewer->setPrivacy(true);
  EXPECT_FALSE(viewer->input().keysHooked());

  const quint16 port = rig->cloud->port();
  rig->cloud->stop();
  ASSERT_TRUE(waitStatus("网络中断")) << trail();
  EXPECT_EQ(viewer->view().detail, "信令已断开，网络恢复后可重新连接");
  EXPECT_FALSE(viewer->session());

  // The same service comes back on the same address; the host goes online again.
  rig->cloud = std::make_unique<CloudServiceProcess>(
      rig->dataDir.path(), QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
  ASSERT_TRUE(rig->cloud->start()) << rig->cloud->output().toStdString();
  ASSERT_EQ(rig->cloud->port(), port);
  runSync(rig->host->reOnline(), kWatchdog);
  ASSERT_TRUE(pumpUntil([&] { return rig->host->state().status == AgentWording::reachable(); }))
      << rig->host->state().status.toStdString();

  // The host's own signalling may still be opening when it shows itself online; until the
  // cloud has it, a start fails with the host offline, and the user presses reconnect again.
  statuses.clear();
  viewer->retryConnect();
  ASSERT_TRUE(pumpUntil([&] {
    if (viewer->view().failed && !viewer->isStarting()) viewer->retryConnect();
    return statuses.contains("已连接");
  })) << trail();
  EXPECT_EQ(statuses.value(0), "正在重连…");
  EXPECT_TRUE(viewer->view().viewOnly);
  // The new session on the host was told what the screen shows: no control, privacy on.
  ASSERT_TRUE(pumpUntil([&] {
    return rig->hostSession && rig->hostSession->sessionId() == viewer->sessionId() &&
           !rig->hostSession->controlAllowed();
  })) << trail();
  EXPECT_TRUE(pumpUntil([&] { return rig->hostSession && rig->hostSession->privacy(); }));
}

// The host's screens, read from its own X server: every CRTC's gamma ramps.
std::vector<unsigned short> hostRamps(const QString& displayName) {
  std::vector<unsigned short> out;
  Display* d = XOpenDisplay(displayName.toLocal8Bit().constData());
  if (!d) return out;
  XRRScreenResources* r = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
  for (int i = 0; r && i < r->ncrtc; ++i) {
    XRRCrtcGamma* g = XRRGetCrtcGamma(d, r->crtcs[i]);
    for (unsigned short* channel : {g->red, g->green, g->blue})
      out.insert(out.end(), channel, channel + g->size);
    XRRFreeGamma(g);
  }
  if (r) XRRFreeScreenResources(r);
  XCloseDisplay(d);
  return out;
}

// Sets every CRTC of the host to a ramp a server does not start with, so its return is seen.
void setLinearRamps(const QString& displayName) {
  Display* d = XOpenDisplay(displayName.toLocal8Bit().constData());
  ASSERT_TRUE(d);
  XRRScreenResources* r = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
  for (int i = 0; r && i < r->ncrtc; ++i) {
    const int size = XRRGetCrtcGammaSize(d, r->crtcs[i]);
    XRRCrtcGamma* g = XRRAllocGamma(size);
    for (int k = 0; k < size; ++k)
      g->red[k] = g->green[k] = g->blue[k] = (unsigned short)(k * 65535 / (size - 1));
    XRRSetCrtcGamma(d, r->crtcs[i], g);
    XRRFreeGamma(g);
  }
  if (r) XRRFreeScreenResources(r);
  XSync(d, False);
  XCloseDisplay(d);
}

bool allZero(const std::vector<unsigned short>& ramps) {
  return !ramps.empty() && std::all_of(ramps.begin(), ramps.end(), [](unsigned short v) { return v == 0; });
}

// The viewer's privacy switch darkens the host's monitors, read back from the host's X server;
// off, or the end of the session, gives them back as they were.
TEST_F(ViewerConnectionTest, PrivacyDarkensTheHostsScreensUntilItEnds) {
  setLinearRamps(rig->display.displayName());
  const std::vector<unsigned short> lit = hostRamps(rig->display.displayName());
  ASSERT_FALSE(allZero(lit));
  openViewer(rig->deviceCode(), rig->devicePassword());
  ASSERT_TRUE(waitStatus("已连接")) << trail();

  viewer->setPrivacy(true);
  ASSERT_TRUE(pumpUntil([&] { return allZero(hostRamps(rig->display.displayName())); }));
  EXPECT_TRUE(viewer->view().privacy);
  EXPECT_FALSE(viewer->view().privacyUnavailable);
  viewer->setPrivacy(false);
  ASSERT_TRUE(pumpUntil([&] { return hostRamps(rig->display.displayName()) == lit; }));

  viewer->setPrivacy(true);
  ASSERT_TRUE(pumpUntil([&] { return allZero(hostRamps(rig->display.displayName())); }));
  runSync(viewer->dispose(), kWatchdog);
  viewer.reset();
  EXPECT_TRUE(pumpUntil([&] { return hostRamps(rig->display.displayName()) == lit; }));
}

// The host's settings as its owner sets them while a viewer is connected: control off turns the
// viewer's pointer away with one notice, on again lets it through at the next move; files off
// fails `halvoren --view --send` with the host's code.
TEST_F(ViewerConnectionTest, TheHostsSettingsTurnAwayInputAndFilesAndTheViewerIsTold) {
  LocalPrefs& hostPrefs = *rig->hostAccount->local;
  EXPECT_EQ(hostPrefs.getViewerAllowances(), ViewerAllowances{}) << "everything is allowed until turned off";
  struct Restore {
    LocalPrefs& prefs;
    ~Restore() { prefs.setViewerAllowances({}); }
  } restore{hostPrefs};

  openViewer(rig->deviceCode(), rig->devicePassword());
  ASSERT_TRUE(waitStatus("已连接")) << trail();
  QStringList notices;
  QObject::connect(viewer.get(), &ViewerConnection::notice,
                   [&](const QString& text, int) { notices << text; });
  WebrtcSession* session = viewer->session();
  ASSERT_TRUE(pumpUntil([&] {
    return session->inputChannel() && session->inputChannel()->readyState() == rtc::DataChannelState::Open;
  }));
  const auto moveTo = [&](double x) {
    session->sendInput({{"type", control_type::mouseMove}, {"x", x}, {"y", 0.5}});
  };
  moveTo(0.25);
  ASSERT_TRUE(pumpUntil([&] { return rig->pointer().contains("X=200"); })) << rig->pointer().toStdString();

  hostPrefs.setViewerAllowances({.control = false});
  const QString refused = ViewerWording::hostRefusal("control_not_allowed").value();
  moveTo(0.75);
  ASSERT_TRUE(pumpUntil([&] { return notices.contains(refused); })) << notices.join(" | ").toStdString();
  // The refusal was sent after the move was turned away.
  EXPECT_TRUE(rig->pointer().contains("X=200")) << rig->pointer().toStdString();

  hostPrefs.setViewerAllowances({});
  moveTo(0.75);
  ASSERT_TRUE(pumpUntil([&] { return rig->pointer().contains("X=600"); })) << rig->pointer().toStdString();
  EXPECT_EQ(notices.count(refused), 1);
  runSync(viewer->dispose(), kWatchdog);
  viewer.reset();
  ASSERT_TRUE(pumpUntil([] { return rig->host->state().status == AgentWording::reachable(); }));

  // The command-line viewer gives the host's code with its wording.
  hostPrefs.setViewerAllowances({.files = false});
  QTemporaryDir profile;
  const QString configDir = profile.filePath(".config/halvoren");
  {
    FileSecretStore store(QDir(configDir).filePath(FileSecretStore::defaultFileName()));
    LocalPrefs childPrefs(QDir(configDir).filePath("preferences.ini"), store, systemClock());
    childPrefs.setToken(rig->viewerAccount->local->getToken().value());
  }
  const QString file = profile.filePath("notes.txt");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not wanted here");
  }
  QProcess viewerProcess;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", profile.path());
  env.insert("XDG_CONFIG_HOME", profile.filePath(".config"));
  env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  env.remove("DISPLAY");
  env.insert("HALVOREN_API_BASE", rig->cloud->baseUrl());
  env.insert("HALVOREN_WEB_BASE", rig->cloud->baseUrl());
  env.insert("HALVOREN_DEVICE_PASSWORD", rig->devicePassword());
  viewerProcess.setProcessEnvironment(env);
  viewerProcess.setProcessChannelMode(QProcess::MergedChannels);
  viewerProcess.start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"),
                      {"--view", rig->deviceCode(), "--send", file, "--no-public-stun"});
  ASSERT_TRUE(pumpUntil([&] { return viewerProcess.state() == QProcess::NotRunning; }, 60000));
  const QString output = QString::fromUtf8(viewerProcess.readAll());
  EXPECT_EQ(viewerProcess.exitCode(), 1) << output.toStdString();
  EXPECT_TRUE(output.contains(CommandLineWording::sendFailed("files_not_allowed"))) << output.toStdString();
  ASSERT_TRUE(pumpUntil([] { return rig->host->state().status == AgentWording::reachable(); }));
}

// `halvoren --view CODE --snapshot FILE` as a user runs it: its own profile signed in to the
// account, the password from the environment.
TEST_F(ViewerConnectionTest, ViewCommandWritesTheFirstPictureOnlyWhenOneArrives) {
  QTemporaryDir profile;
  const QString configDir = profile.filePath(".config/halvoren");
  {
    FileSecretStore store(QDir(configDir).filePath(FileSecretStore::defaultFileName()));
    LocalPrefs childPrefs(QDir(configDir).filePath("preferences.ini"), store, systemClock());
    childPrefs.setToken(rig->viewerAccount->local->getToken().value());
  }
  struct Row {
    QString password;
    int exitCode;
  };
  for (const Row& row : {Row{rig->devicePassword(), 0}, Row{"not-the-password", 1}}) {
    const QString png = profile.filePath("out.png");
    QFile::remove(png);
    QProcess viewerProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", profile.path());
    env.insert("XDG_CONFIG_HOME", profile.filePath(".config"));
    // No keyring (and no attempt to start one): the profile's file store holds the token.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    env.remove("DISPLAY");
    env.insert("HALVOREN_API_BASE", rig->cloud->baseUrl());
    env.insert("HALVOREN_WEB_BASE", rig->cloud->baseUrl());
    env.insert("HALVOREN_DEVICE_PASSWORD", row.password);
    viewerProcess.setProcessEnvironment(env);
    viewerProcess.setProcessChannelMode(QProcess::MergedChannels);
    viewerProcess.start(
        QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"),
        {"--view", rig->deviceCode(), "--snapshot", png, "--timeout-ms", "20000", "--no-public-stun"});
    ASSERT_TRUE(pumpUntil([&] { return viewerProcess.state() == QProcess::NotRunning; }, 60000));
    const QString output = QString::fromUtf8(viewerProcess.readAll());
    EXPECT_EQ(viewerProcess.exitCode(), row.exitCode) << output.toStdString();
    if (row.exitCode == 0) {
      EXPECT_TRUE(output.contains("[view] 已连接")) << output.toStdString();
      const QImage image(png);
      EXPECT_EQ(image.size(), QSize(AgentHostRig::kScreenWidth, AgentHostRig::kScreenHeight));
    } else {
      EXPECT_TRUE(output.contains("验证码错误")) << output.toStdString();
      EXPECT_FALSE(QFile::exists(png));
    }
    // The host is free again before the next run rings it.
    ASSERT_TRUE(pumpUntil([] { return rig->host->state().status == AgentWording::reachable(); }));
  }
}

}  // namespace
}  // namespace halvoren::test
