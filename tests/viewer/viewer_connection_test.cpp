// The viewer's connection controller end to end: the real halvoren-cloud on loopback and a real
// AgentHost on a private X server, real GStreamer sessions on both ends. The cloud and the host
// are started once for the whole group; each test opens its own viewer tab.
#include "services/viewer/viewer_connection.h"
#include "app/command_line_wording.h"
#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"
#include "core/protocol/message_types.h"
#include "services/cloud/signal_client.h"
#include "support/event_pump.h"
#include "support/fake_peer_connection.h"
#include "support/scripted_http_server.h"
#include "wording/agent_wording.h"
#include "wording/viewer_wording.h"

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
    ASSERT_TRUE(pumpUntil([] { return rig->host->state().phase == AgentHostPhase::reachable; }))
        << AgentWording::statusLine(rig->host->state().status).toStdString();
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
      if (phases.isEmpty() || phases.last() != viewer->view().phase) phases << viewer->view().phase;
    });
    phases << viewer->view().phase;
    viewer->start();
  }

  // Waits until the phase has been reached, read from the recorded trail: a loaded machine can
  // move a tab on between two looks at the current one.
  bool waitPhase(ViewerPhase phase) {
    return pumpUntil([&] { return phases.contains(phase); });
  }
  std::string trail() const {
    QStringList words;
    for (ViewerPhase phase : phases) words << ViewerWording::phase(phase);
    return (words.join(QStringLiteral(" → ")) + QStringLiteral("; host: ") +
            AgentWording::statusLine(rig->host->state().status))
        .toStdString();
  }
  bool hostReachable() { return rig->host->state().phase == AgentHostPhase::reachable; }
  bool hostInSession() { return rig->host->state().phase == AgentHostPhase::inSession; }
  // A move of the viewer's pointer moves the host's.
  bool pointerFollows(int x) {
    const QString before = rig->pointer();
    const QSizeF view(1000, 600);
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 300), QPointF(x, 300), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    viewer->input().mouseMove(move, view);
    viewer->input().frameDrawn();
    return pumpUntil([&] { return rig->pointer() != before; });
  }
  // A new picture reaches the viewer.
  bool framesArrive() {
    WebrtcSession* session = viewer->session();
    if (!session) return false;
    (void)session->remoteRenderer().takeFrame();
    return pumpUntil([&] { return viewer->session() == session && session->remoteRenderer().takeFrame(); });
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
  QList<ViewerPhase> phases;
  int closeRequests = 0;
};

AgentHostRig* ViewerConnectionTest::rig = nullptr;

TEST_F(ViewerConnectionTest, CloudPathConnectsShowsTheScreenCarriesInputAndEndsThroughTheApi) {
  const QString code = rig->deviceCode();
  openViewer(code, rig->devicePassword());
  ASSERT_TRUE(waitPhase(ViewerPhase::connected)) << trail();
  const QList<ViewerPhase> expectedOrder = {ViewerPhase::connecting, ViewerPhase::reaching,
                                            ViewerPhase::negotiating, ViewerPhase::connected};
  int at = 0;
  for (ViewerPhase p : phases) at += at < expectedOrder.size() && p == expectedOrder[at];
  EXPECT_EQ(at, expectedOrder.size()) << trail();
  EXPECT_TRUE(viewer->view().failure.isEmpty());
  EXPECT_FALSE(ViewerWording::detail(viewer->view()));

  // "已连接" may come first from the link's own state; the host's confirmation follows.
  LocalPrefs& history = *rig->viewerAccount->local;
  ASSERT_TRUE(pumpUntil([&] {
    const auto remotes = history.getRecentRemotes();
    return !remotes.isEmpty() && remotes.first().deviceCode() == code;
  }));
  EXPECT_EQ(history.getRecentRemotes().first().password(), rig->devicePassword());

  ASSERT_TRUE(decodesHostScreen());
  EXPECT_EQ(rig->host->state().phase, AgentHostPhase::inSession);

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

  // Closing the tab ends the session through the cloud, which confirms it (the signalling's
  // hang-up gets there first); the host hears of it.
  const QString sessionId = viewer->sessionId().value();
  runSync(viewer->dispose(), kWatchdog);
  EXPECT_TRUE(viewer->hangUpConfirmed());
  EXPECT_TRUE(rig->imeBackend.calls.contains("restore"));
  ASSERT_TRUE(pumpUntil([&] { return rig->host->currentSessionId() != sessionId; }));
  EXPECT_TRUE(pumpUntil([&] { return hostReachable(); }));
}

// Over a live signalling connection the tab's hang-up has ended the session at the cloud before
// the end call arrives; the cloud's "no such session" then confirms it. Here the signalling's
// hang-up is made to arrive first for certain: it is sent, and heard by the host, before the tab
// closes.
TEST_F(ViewerConnectionTest, TheEndCallFindingTheSessionGoneConfirmsAHangUpTheSignallingCarried) {
  openViewer(rig->deviceCode(), rig->devicePassword());
  ASSERT_TRUE(waitPhase(ViewerPhase::connected)) << trail();
  const QString sessionId = viewer->sessionId().value();
  rig->lastViewerSignal->send(signal_type::hangup, QJsonObject{{"sessionId", sessionId}});
  ASSERT_TRUE(pumpUntil([&] { return rig->host->currentSessionId() != sessionId; }));
  runSync(viewer->dispose(), kWatchdog);
  EXPECT_TRUE(viewer->hangUpConfirmed());
}

// A wrong password is not a dead end: the retry control is offered once the failure is told,
// the user's next try with the right password (giving the code again) retries the same tab, and
// a later failure offers the retry again.
TEST_F(ViewerConnectionTest, WrongPasswordFailsAndTheTabRetriesWithThePasswordGivenNext) {
  openViewer(rig->deviceCode(), QStringLiteral("not-the-password"));
  // What the screen reads at each change: it offers the retry only when no start runs.
  bool retryOffered = false;
  QObject::connect(viewer.get(), &ViewerConnection::changed,
                   [this, &retryOffered] { retryOffered = viewer->view().failed && !viewer->isStarting(); });
  ASSERT_TRUE(waitPhase(ViewerPhase::startFailed)) << trail();
  EXPECT_EQ(viewer->view().failure, "bad_device_password");
  EXPECT_TRUE(viewer->view().failed);
  EXPECT_TRUE(retryOffered);
  EXPECT_FALSE(viewer->session());
  for (const auto& remote : rig->viewerAccount->local->getRecentRemotes())
    EXPECT_NE(remote.password(), "not-the-password");
  EXPECT_FALSE(rig->host->currentSessionId());

  struct Row {
    // What the desk hands over: the tab opened again (or only rebuilt), with this password.
    bool reopened;
    QString password;
    ViewerPhase reached;
  };
  const Row rows[] = {
      // A rebuild of the tab is no new try.
      {false, QStringLiteral("still-wrong"), ViewerPhase::startFailed},
      {true, QStringLiteral("still-wrong"), ViewerPhase::startFailed},
      {true, rig->devicePassword(), ViewerPhase::connected},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.password.toStdString());
    phases.clear();
    ViewerConnectionInputs inputs = viewer->inputs();
    inputs.password = row.password;
    if (row.reopened) ++inputs.reopened;
    viewer->setInputs(inputs);
    if (!row.reopened) {
      EXPECT_FALSE(viewer->isStarting());
      continue;
    }
    ASSERT_TRUE(waitPhase(ViewerPhase::reconnecting)) << trail();
    ASSERT_TRUE(pumpUntil([&] {
      return phases.indexOf(row.reached, phases.indexOf(ViewerPhase::reconnecting)) > 0;
    })) << trail();
    if (row.reached == ViewerPhase::startFailed) {
      EXPECT_EQ(viewer->view().failure, "bad_device_password");
      EXPECT_TRUE(pumpUntil([&] { return retryOffered; }));
    }
  }
  EXPECT_TRUE(pumpUntil([&] { return rig->host->currentSessionId() == viewer->sessionId(); }));
}

TEST_F(ViewerConnectionTest, HostHangingUpEndsTheSession) {
  openViewer(rig->deviceCode(), rig->devicePassword());
  ASSERT_TRUE(waitPhase(ViewerPhase::connected)) << trail();
  ASSERT_TRUE(pumpUntil([&] { return rig->host->currentSessionId() == viewer->sessionId(); }));
  runSync(rig->host->hangupRemote(), kWatchdog);
  ASSERT_TRUE(waitPhase(ViewerPhase::ended)) << trail();
  EXPECT_EQ(viewer->view().failure, "hangup");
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
  ASSERT_TRUE(waitPhase(ViewerPhase::connected)) << trail();
  EXPECT_TRUE(viewer->isLanPath());
  EXPECT_TRUE(viewer->sessionId().value_or(QString()).startsWith("lan_"));
  ASSERT_TRUE(decodesHostScreen());
  EXPECT_TRUE(pumpUntil([&] { return hostInSession(); }));

  runSync(viewer->dispose(), kWatchdog);
  viewer.reset();
  ASSERT_TRUE(pumpUntil([&] { return hostReachable(); }));
  EXPECT_TRUE(notTheCloud.requests().isEmpty());
}

// On LAN the host's hang-up reaches the viewer as the end it is, and the second accept (the
// answer to the repeated viewer_ready) never moves a connected tab back.
TEST_F(ViewerConnectionTest, LanHostHangingUpEndsTheViewersSessionAndTheSecondAcceptDoesNotRegress) {
  openViewer(QStringLiteral("127.0.0.1"), rig->devicePassword());
  // Heard after the tab's own handler has taken each message.
  int accepts = 0;
  SignalHandler counter = makeSignalHandler([&](const QJsonObject& m) {
    if (m.value("type") == signal_type::accepted) ++accepts;
  });
  rig->lastViewerSignal->addHandler(counter);
  ASSERT_TRUE(waitPhase(ViewerPhase::connected)) << trail();
  ASSERT_TRUE(pumpUntil([&] { return rig->host->currentSessionId() == viewer->sessionId(); }));
  // A repeated ready (one that crossed the host's offer on its way) is accepted again by the LAN
  // server; the tab repeats its own only while no offer has come, so this one is sent for it.
  rig->lastViewerSignal->send(signal_type::viewerReady, QJsonObject{{"sessionId", *viewer->sessionId()},
                                                                    {"password", rig->devicePassword()}});
  ASSERT_TRUE(pumpUntil([&] { return accepts >= 2; })) << trail();
  ASSERT_TRUE(framesArrive());
  const qsizetype at = phases.lastIndexOf(ViewerPhase::connected);
  for (qsizetype i = at + 1; i < phases.size(); ++i)
    EXPECT_NE(phases[i], ViewerPhase::negotiating) << trail();
  EXPECT_EQ(viewer->view().phase, ViewerPhase::connected) << trail();

  runSync(rig->host->hangupRemote(), kWatchdog);
  ASSERT_TRUE(waitPhase(ViewerPhase::ended)) << trail();
  EXPECT_EQ(viewer->view().failure, "hangup");
  EXPECT_TRUE(pumpUntil([&] { return viewer->session() == nullptr; }));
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

  // A host that has offered heard the first one: no repeat then. The ready that must come after
  // the repeat's time (the next attempt's) shows that none went out.
  runSync(viewer->retryConnectTask(), kWatchdog);
  ASSERT_TRUE(pumpUntil([&] { return viewer->sessionId() != second && readies(viewer->sessionId()) == 1; }));
  const QString third = *viewer->sessionId();
  agent.send(signal_type::offer,
             QJsonObject{{"sessionId", third}, {"sdp", QJsonObject{{"type", "offer"}, {"sdp", "v=0\r\n"}}}});
  ASSERT_TRUE(pumpUntil([&] { return peers.last && peers.last->remoteDescription(); }));
  clock.advance(ViewerConnection::kViewerReadyRepeat);
  runSync(viewer->retryConnectTask(), kWatchdog);
  ASSERT_TRUE(pumpUntil([&] { return viewer->sessionId() != third && readies(viewer->sessionId()) == 1; }));
  EXPECT_EQ(readies(third), 1);

  runSync(viewer->dispose(), kWatchdog);
  viewer.reset();
  runSync(agent.disconnect(), kWatchdog);
}

// A running session outlives its signalling: the cloud going away and coming back leaves the
// picture and the input running, the host goes back online beside the session, and the tab never
// leaves "connected".
TEST_F(ViewerConnectionTest, ACloudRestartKeepsTheSessionWithPictureAndInput) {
  openViewer(rig->deviceCode(), rig->devicePassword());
  ASSERT_TRUE(waitPhase(ViewerPhase::connected)) << trail();
  viewer->setViewOnly(false);
  WebrtcSession* session = viewer->session();
  ASSERT_TRUE(pumpUntil([&] {
    return session->inputChannel() && session->inputChannel()->readyState() == rtc::DataChannelState::Open;
  }));
  QList<ViewerNotice> notices;
  QObject::connect(viewer.get(), &ViewerConnection::notice,
                   [&](const ViewerNotice& notice, int) { notices << notice; });
  // The first "ready" came long before; the next one is the signalling back after the restart.
  int readies = 0;
  SignalHandler counter = makeSignalHandler([&](const QJsonObject& m) {
    if (m.value("type") == signal_type::ready) ++readies;
  });
  rig->lastViewerSignal->addHandler(counter);
  const QString sessionId = viewer->sessionId().value();

  const quint16 port = rig->cloud->port();
  rig->cloud->stop();
  ASSERT_TRUE(pumpUntil([&] { return !rig->host->state().online; }));
  EXPECT_TRUE(
      pumpUntil([&] { return notices.contains(ViewerNotice{.kind = ViewerNotice::Kind::signallingAway}); }));
  // The cloud is away: the session goes on both ways.
  ASSERT_TRUE(framesArrive()) << trail();
  ASSERT_TRUE(pointerFollows(250)) << trail() << " pointer " << rig->pointer().toStdString();
  EXPECT_EQ(rig->host->currentSessionId(), sessionId);
  EXPECT_EQ(rig->host->state().phase, AgentHostPhase::inSession);

  // The same service comes back on the same address; the host goes online by itself.
  rig->cloud = std::make_unique<CloudServiceProcess>(
      rig->dataDir.path(), QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
  ASSERT_TRUE(rig->cloud->start()) << rig->cloud->output().toStdString();
  ASSERT_EQ(rig->cloud->port(), port);
  ASSERT_TRUE(pumpUntil([&] { return rig->host->state().online; }, 40000))
      << AgentWording::statusLine(rig->host->state().status).toStdString();
  ASSERT_TRUE(pumpUntil([&] { return readies >= 1; }, 40000)) << trail();
  ASSERT_TRUE(framesArrive()) << trail();
  ASSERT_TRUE(pointerFollows(320)) << trail() << " pointer " << rig->pointer().toStdString();
  EXPECT_EQ(viewer->session(), session);
  EXPECT_EQ(rig->host->currentSessionId(), sessionId);
  EXPECT_FALSE(phases.contains(ViewerPhase::networkLost)) << trail();
  EXPECT_EQ(viewer->view().phase, ViewerPhase::connected) << trail();
}

// A session that fails while the cloud is away cannot be told to anyone: the tab reconnects by
// itself once the cloud is back, without a click.
TEST_F(ViewerConnectionTest, ASessionThatFailsWhileTheCloudIsAwayComesBackByItself) {
  openViewer(rig->deviceCode(), rig->devicePassword());
  ASSERT_TRUE(waitPhase(ViewerPhase::connected)) << trail();
  const QString first = viewer->sessionId().value();
  ASSERT_TRUE(framesArrive());
  // With no hang-up to hear and the stack still saying "connected", only the host's silence tells
  // the tab the link is gone, and a peer is held to that only once it has been heard beating: a
  // busy machine can have the host hang up within the first second of the link.
  ASSERT_TRUE(pumpUntil([&] { return viewer->session() && viewer->session()->peerSendsHeartbeat(); }));

  const quint16 port = rig->cloud->port();
  rig->cloud->stop();
  ASSERT_TRUE(pumpUntil([&] { return !rig->host->state().online; }));
  // The host drops the session; nobody can carry its hang-up, so the link itself fails.
  runSync(rig->host->hangupRemote(), kWatchdog);
  ASSERT_TRUE(waitPhase(ViewerPhase::linkFailed)) << trail();

  rig->cloud = std::make_unique<CloudServiceProcess>(
      rig->dataDir.path(), QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
  ASSERT_TRUE(rig->cloud->start()) << rig->cloud->output().toStdString();
  ASSERT_TRUE(pumpUntil([&] { return rig->host->state().phase == AgentHostPhase::reachable; }, 40000))
      << AgentWording::statusLine(rig->host->state().status).toStdString();
  ASSERT_TRUE(pumpUntil(
      [&] { return phases.indexOf(ViewerPhase::connected, phases.indexOf(ViewerPhase::linkFailed)) > 0; },
      60000))
      << trail();
  EXPECT_NE(viewer->sessionId(), first);
  EXPECT_TRUE(framesArrive());
}

// The cloud drops while a session is still being set up (the viewer's peer link never comes up:
// its peer connection is the fake one): both ends let go of the half-built session, and the tab
// tries again by itself once the cloud is back, the host answering the new session.
TEST_F(ViewerConnectionTest, ACloudDropDuringSetUpTearsBothEndsDownAndTheTabRetriesByItself) {
  ManualClock clock;
  FakePeerConnectionFactory peers;
  ViewerConnectionInputs inputs;
  inputs.deviceCode = rig->deviceCode();
  inputs.password = rig->devicePassword();
  ViewerConnectionServices services{*rig->viewerAccount->sessions, rig->ime, clock};
  services.createSession = [&](QVariantList ice, QString id, SignalSender& signal) {
    WebrtcSessionServices s{peers, systemClock()};
    s.builtInStunUrls = {};
    return std::make_unique<WebrtcSession>(ice, WebrtcRole::viewer, id, signal, s);
  };
  viewer = std::make_unique<ViewerConnection>(
      inputs, std::make_unique<SignalClient>(rig->viewerAccount->config, *rig->viewerAccount->prefs),
      services);
  QObject::connect(viewer.get(), &ViewerConnection::changed, [this] {
    if (phases.isEmpty() || phases.last() != viewer->view().phase) phases << viewer->view().phase;
  });
  viewer->start();
  // Set up as far as it goes: the host holds the session and has offered.
  ASSERT_TRUE(pumpUntil([&] {
    return viewer->sessionId() && rig->host->currentSessionId() == viewer->sessionId() && peers.last &&
           peers.last->remoteDescription();
  })) << trail();
  const QString first = *viewer->sessionId();
  ASSERT_NE(viewer->view().phase, ViewerPhase::connected);

  const quint16 port = rig->cloud->port();
  rig->cloud->stop();
  ASSERT_TRUE(waitPhase(ViewerPhase::networkLost)) << trail();
  EXPECT_EQ(viewer->session(), nullptr);
  EXPECT_TRUE(!peers.last || peers.last->closed);
  EXPECT_TRUE(pumpUntil([&] { return rig->host->currentSessionId() != first; }))
      << AgentWording::statusLine(rig->host->state().status).toStdString();

  rig->cloud = std::make_unique<CloudServiceProcess>(
      rig->dataDir.path(), QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
  ASSERT_TRUE(rig->cloud->start()) << rig->cloud->output().toStdString();
  // The tab's back-off runs on the manual clock: each look lets the longest step pass. The host
  // comes back online on its own clock.
  ASSERT_TRUE(pumpUntil(
      [&] {
        clock.advance(ViewerConnection::autoRetryDelay(4));
        return viewer->sessionId() && viewer->sessionId() != first &&
               rig->host->currentSessionId() == viewer->sessionId();
      },
      60000))
      << trail();
  EXPECT_TRUE(pumpUntil([&] {
    return phases.indexOf(ViewerPhase::negotiating, phases.indexOf(ViewerPhase::networkLost)) > 0;
  })) << trail();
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
  ASSERT_TRUE(waitPhase(ViewerPhase::connected)) << trail();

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
  ASSERT_TRUE(waitPhase(ViewerPhase::connected)) << trail();
  QList<ViewerNotice> notices;
  QObject::connect(viewer.get(), &ViewerConnection::notice,
                   [&](const ViewerNotice& notice, int) { notices << notice; });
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
  const ViewerNotice refused{.kind = ViewerNotice::Kind::hostRefusal, .code = "control_not_allowed"};
  moveTo(0.75);
  ASSERT_TRUE(pumpUntil([&] { return notices.contains(refused); })) << notices.size();
  // The refusal was sent after the move was turned away.
  EXPECT_TRUE(rig->pointer().contains("X=200")) << rig->pointer().toStdString();

  hostPrefs.setViewerAllowances({});
  moveTo(0.75);
  ASSERT_TRUE(pumpUntil([&] { return rig->pointer().contains("X=600"); })) << rig->pointer().toStdString();
  EXPECT_EQ(notices.count(refused), 1);
  runSync(viewer->dispose(), kWatchdog);
  viewer.reset();
  ASSERT_TRUE(pumpUntil([] { return rig->host->state().phase == AgentHostPhase::reachable; }));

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
  EXPECT_TRUE(output.contains("(files_not_allowed)")) << output.toStdString();
  ASSERT_TRUE(pumpUntil([] { return rig->host->state().phase == AgentHostPhase::reachable; }));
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
      EXPECT_TRUE(output.contains("[view] state=connected")) << output.toStdString();
      const QImage image(png);
      EXPECT_EQ(image.size(), QSize(AgentHostRig::kScreenWidth, AgentHostRig::kScreenHeight));
    } else {
      EXPECT_TRUE(output.contains("[view] state=start_failed code=bad_device_password"))
          << output.toStdString();
      EXPECT_FALSE(QFile::exists(png));
    }
    // The host is free again before the next run rings it.
    ASSERT_TRUE(pumpUntil([] { return rig->host->state().phase == AgentHostPhase::reachable; }));
  }
}

}  // namespace
}  // namespace halvoren::test
