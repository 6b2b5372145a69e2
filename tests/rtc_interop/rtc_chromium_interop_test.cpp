// Headless Chromium as the viewer of an agent WebrtcSession: proves the host session speaks
// standard WebRTC (H.264 video, the two negotiated data channels, the control messages and the
// heartbeat). The page is a local file; it receives the session's signal messages unchanged over
// a WebSocket on 127.0.0.1 served by the test, and its answer and candidates go back into the
// session in the shapes a viewer sends them.
#include "core/async/clock.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/session/session_companions.h"
#include "services/session/session_context.h"
#include "services/session/webrtc_session.h"
#include "support/recording_host_input.h"
#include "support/synthetic_frame_source.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include "support/event_pump.h"

#include "support/synthetic_screen_share.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace halvoren::test {
namespace {

// The viewer as a browser page: the two channels exactly as our viewer creates them, the
// heartbeat, and a few test-only "page.*" messages to report what it saw.
const char* kViewerPage = R"HTML(<!doctype html><html><body><script>
const port = location.hash.substring(1);
const ws = new WebSocket('ws://127.0.0.1:' + port);
const send = (m) => ws.send(JSON.stringify(m));
const log = (text) => send({type: 'page.log', text: String(text)});
const pc = new RTCPeerConnection({iceServers: []});
const input = pc.createDataChannel('input', {negotiated: true, id: 0, ordered: false, maxPacketLifeTime: 80, protocol: 'sctp'});
const xfer = pc.createDataChannel('xfer', {negotiated: true, id: 1, ordered: true, protocol: 'sctp'});
xfer.binaryType = 'arraybuffer';
let sessionId = null;
let heartbeatsFromHost = 0;
const onChannel = (label, data) => {
  if (typeof data !== 'string') { log('binary on ' + label); return; }
  let m;
  try { m = JSON.parse(data); } catch (err) { log('not json on ' + label + ': ' + data); return; }
  if (m.type === 'heartbeat') { if (label === 'input') heartbeatsFromHost++; return; }
  send({type: 'page.channel', label: label, message: m});
};
input.onmessage = (e) => onChannel('input', e.data);
xfer.onmessage = (e) => onChannel('xfer', e.data);
setInterval(() => { if (input.readyState === 'open') input.send(JSON.stringify({type: 'heartbeat'})); }, 1000);
pc.onicecandidate = (e) => {
  if (!e.candidate || !e.candidate.candidate) return;
  send({type: 'session.ice_candidate', sessionId: sessionId,
        candidate: {candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex}});
};
pc.ontrack = (e) => {
  const v = document.createElement('video');
  v.muted = true; v.autoplay = true;
  v.srcObject = e.streams[0] || new MediaStream([e.track]);
  document.body.appendChild(v); v.play().catch(() => {});
};
ws.onmessage = async (e) => {
  const m = JSON.parse(e.data);
  try {
    if (m.type === 'session.offer') {
      sessionId = m.sessionId;
      await pc.setRemoteDescription(m.sdp);
      const a = await pc.createAnswer();
      await pc.setLocalDescription(a);
      send({type: 'session.answer', sessionId: sessionId, sdp: {type: a.type, sdp: a.sdp}});
    } else if (m.type === 'session.ice_candidate') {
      await pc.addIceCandidate(m.candidate);
    } else if (m.type === 'page.go') {
      input.send(JSON.stringify({type: 'mouse_move', x: 0.25, y: 0.75}));
      input.send(JSON.stringify({type: 'text', text: 'héllo 你好'}));
      xfer.send(JSON.stringify({type: 'list_sources'}));
    }
  } catch (err) { log(m.type + ': ' + err); }
};
setInterval(async () => {
  const stats = await pc.getStats();
  let decoded = 0, w = 0, h = 0, codec = '';
  stats.forEach((r) => {
    if (r.type === 'inbound-rtp' && r.kind === 'video') {
      decoded = r.framesDecoded || 0; w = r.frameWidth || 0; h = r.frameHeight || 0;
      const c = r.codecId && stats.get(r.codecId); codec = c ? c.mimeType : '';
    }
  });
  send({type: 'page.stats', framesDecoded: decoded, frameWidth: w, frameHeight: h, codec: codec,
        ice: pc.iceConnectionState, input: input.readyState, xfer: xfer.readyState,
        heartbeatsFromHost: heartbeatsFromHost});
}, 300);
</script></body></html>)HTML";

// The session's outgoing signal messages go to the page as they are; those sent before the page
// is connected wait for it.
class PageSignal : public SignalSender {
 public:
  void send(const QVariantMap& message) override {
    sent << message;
    const QString text =
        QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact));
    if (page)
      page->sendTextMessage(text);
    else
      waiting << text;
  }
  void attach(QWebSocket* socket) {
    page = socket;
    for (const QString& text : std::exchange(waiting, {})) page->sendTextMessage(text);
  }
  QStringList types() const {
    QStringList out;
    for (const QVariantMap& m : sent) out << m.value("type").toString();
    return out;
  }

  QPointer<QWebSocket> page;
  QStringList waiting;
  QList<QVariantMap> sent;
};

Task<> deliverToSession(WebrtcSession* session, QVariantMap message, QStringList* errors) {
  try {
    co_await session->handleRemoteSignal(std::move(message));
  } catch (const std::exception& e) {
    *errors << QString::fromUtf8(e.what());
  }
}

// A hang anywhere (the event loop included) ends the process with a message instead of
// waiting for the runner's timeout, and takes the browser's process group with it.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const QString& what)
      : _thread([this, limit, what = what.toStdString()] {
          std::unique_lock lock(_mutex);
          if (_cv.wait_for(lock, limit, [this] { return _released; })) return;
          std::fprintf(stderr, "watchdog: %s did not finish within %llds\n", what.c_str(),
                       static_cast<long long>(limit.count()));
          if (const pid_t group = _browserGroup.load(); group > 0) ::kill(-group, SIGKILL);
          std::_Exit(3);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(_mutex);
      _released = true;
    }
    _cv.notify_all();
    _thread.join();
  }
  void watchBrowserGroup(pid_t group) { _browserGroup = group; }

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _released = false;
  std::atomic<pid_t> _browserGroup{0};
  std::thread _thread;
};

// The browser and every process it forks live in a process group of their own, so the test can
// end all of them (and only them).
class BrowserProcess {
 public:
  bool start(const QString& program, const QStringList& arguments) {
    _process.setProgram(program);
    _process.setArguments(arguments);
    _process.setChildProcessModifier([] { ::setsid(); });
    _process.start();
    return _process.waitForStarted(10000);
  }
  pid_t pid() const { return static_cast<pid_t>(_process.processId()); }
  ~BrowserProcess() {
    if (_process.state() == QProcess::NotRunning) return;
    ::kill(-pid(), SIGKILL);
    _process.waitForFinished(5000);
  }

 private:
  QProcess _process;
};

TEST(ChromiumInteropTest, BrowserViewerWorksWithAgentSession) {
  const QString chromium = QStandardPaths::findExecutable("chromium");
  // scripts/install-deps installs chromium: its absence is a broken set-up, not a reason to pass.
  ASSERT_FALSE(chromium.isEmpty()) << "chromium is not installed";
  Watchdog watchdog(std::chrono::seconds(150), "the browser interop test");

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile page(dir.filePath("viewer.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write(kViewerPage);
  page.close();

  QWebSocketServer server("interop", QWebSocketServer::NonSecureMode);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

  // The browser starts before any GStreamer thread exists: the child is spawned vfork-style
  // and must not race threads that allocate.
  BrowserProcess browser;
  ASSERT_TRUE(browser.start(
      chromium,
      {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       // Plain host candidates: libnice cannot resolve the browser's mDNS names.
       "--disable-features=WebRtcHideLocalIpsWithMdns", "--autoplay-policy=no-user-gesture-required",
       "--user-data-dir=" + dir.filePath("profile"),
       QUrl::fromLocalFile(page.fileName()).toString() + "#" + QString::number(server.serverPort())}));
  watchdog.watchBrowserGroup(browser.pid());

  rtc::GstPeerConnectionFactory factory;
  RecordingHostInput injector;
  PageSignal signal;
  WebrtcSessionServices services{factory, systemClock(), &injector};
  services.builtInStunUrls = {};  // the test network has no way out
  services.companions.screenShare = [](SessionContext& s) {
    return std::make_unique<SyntheticScreenShare>(s);
  };
  auto session = std::make_unique<WebrtcSession>(QVariantList{}, WebrtcRole::agent,
                                                 QStringLiteral("interop-1"), signal, services);
  TaskScope scope;  // after the session: its tasks go first
  QStringList statuses;
  QObject::connect(session.get(), &WebrtcSession::statusEvents,
                   [&](const SessionStatus& s) { statuses << s.text(); });

  QStringList logs, signalErrors;
  QJsonObject lastStats;
  QList<QJsonObject> pageChannel;  // what the page received from the session, besides heartbeats
  // The server hands its sockets over to us; they are deleted before anything their handlers use.
  std::vector<std::unique_ptr<QWebSocket>> pageSockets;
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
    QWebSocket* ws = pageSockets.emplace_back(server.nextPendingConnection()).get();
    if (!ws || signal.page) return;  // only the one page
    QObject::connect(ws, &QWebSocket::textMessageReceived, [&](const QString& text) {
      const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
      const QString type = m.value("type").toString();
      if (type.startsWith("session.")) {
        spawn(scope, deliverToSession(session.get(), m.toVariantMap(), &signalErrors), "[test] page signal");
      } else if (type == "page.stats") {
        lastStats = m;
      } else if (type == "page.channel") {
        pageChannel << m;
      } else if (type == "page.log") {
        logs << m.value("text").toString();
      }
    });
    signal.attach(ws);
  });
  const auto diagnostics = [&] {
    return ("statuses: " + statuses.join('|') + " signals: " + signal.types().join('|') +
            " page: " + QString::fromUtf8(QJsonDocument(lastStats).toJson(QJsonDocument::Compact)) +
            " logs: " + logs.join(';') + " errors: " + signalErrors.join(';'))
        .toStdString();
  };

  runSync(session->init());
  ASSERT_TRUE(pumpUntil([&] { return signal.page != nullptr; }, 30000)) << "the page never connected";
  runSync(session->createAndSendOffer());

  // The connection comes up on both ends, both channels open, and the session announces it.
  const auto sessionChannelsOpen = [&] {
    return session->inputChannel() && session->transferChannel() &&
           session->inputChannel()->readyState() == rtc::DataChannelState::Open &&
           session->transferChannel()->readyState() == rtc::DataChannelState::Open;
  };
  ASSERT_TRUE(pumpUntil(
      [&] {
        return sessionChannelsOpen() && lastStats.value("input").toString() == "open" &&
               lastStats.value("xfer").toString() == "open" && signal.types().contains("session.connected");
      },
      60000))
      << diagnostics();
  QElapsedTimer sinceConnected;
  sinceConnected.start();
  EXPECT_TRUE(statuses.contains("ice:connected") || statuses.contains("ice:completed")) << diagnostics();
  // The page refuses a candidate that comes before the offer, as a browser does; the session
  // must never send one that early, however busy the machine.
  const QStringList sentTypes = signal.types();
  const qsizetype firstCandidate = sentTypes.indexOf("session.ice_candidate");
  if (firstCandidate >= 0) EXPECT_LT(sentTypes.indexOf("session.offer"), firstCandidate) << diagnostics();
  for (const QVariantMap& m : signal.sent) {
    EXPECT_EQ(m.value("sessionId").toString(), "interop-1") << m.value("type").toString().toStdString();
    if (m.value("type").toString() == "session.connected") {
      EXPECT_EQ(m.value("mode").toString(), "p2p");
    }
  }

  // Input from the browser reaches the injector; the UTF-8 text arrives intact. The input
  // channel is unordered, so only the set is compared.
  signal.page->sendTextMessage(R"({"type":"page.go"})");
  ASSERT_TRUE(pumpUntil([&] { return injector.calls.size() >= 2; })) << diagnostics();
  QStringList calls = injector.calls;
  calls.sort();
  EXPECT_EQ(calls, (QStringList{"move 0.25 0.75", "text héllo 你好"}));

  // The transfer channel both ways: the page's "list_sources" is answered on the same channel.
  ASSERT_TRUE(pumpUntil([&] { return !pageChannel.isEmpty(); })) << diagnostics();
  EXPECT_EQ(pageChannel.value(0).value("label").toString(), "xfer");
  const QJsonObject reply = pageChannel.value(0).value("message").toObject();
  EXPECT_EQ(reply.value("type").toString(), "sources_list");
  EXPECT_EQ(reply.value("selectedName").toString(), "测试屏幕");
  EXPECT_EQ(reply.value("sources").toArray(),
            (QJsonArray{QJsonObject{{"id", "test-screen"}, {"name", "测试屏幕"}}}));

  // Chromium decodes the session's H.264 at the size it was produced.
  EXPECT_TRUE(pumpUntil([&] { return lastStats.value("framesDecoded").toInt() > 15; }, 30000))
      << diagnostics();
  EXPECT_EQ(lastStats.value("frameWidth").toInt(), 640);
  EXPECT_EQ(lastStats.value("frameHeight").toInt(), 360);
  EXPECT_EQ(lastStats.value("codec").toString(), "video/H264");

  // The session's heartbeat reaches the page on the input channel, and the page's keeps the
  // session from declaring it gone: past the silence limit the page has sent nothing else.
  EXPECT_TRUE(pumpUntil([&] { return lastStats.value("heartbeatsFromHost").toInt() >= 2; })) << diagnostics();
  const qint64 quietUntil = WebrtcSession::peerSilenceLimit.count() + 2500;
  pumpUntil([&] { return sinceConnected.elapsed() > quietUntil; }, int(quietUntil) + 1000);
  EXPECT_FALSE(statuses.contains("ice:failed")) << diagnostics();
  EXPECT_FALSE(signal.types().contains("session.fail")) << diagnostics();
  EXPECT_EQ(signal.types().count("session.connected"), 1) << diagnostics();
  EXPECT_TRUE(sessionChannelsOpen());
  const QString pageIce = lastStats.value("ice").toString();
  EXPECT_TRUE(pageIce == "connected" || pageIce == "completed") << diagnostics();
  EXPECT_TRUE(signalErrors.isEmpty()) << diagnostics();
  EXPECT_TRUE(logs.isEmpty()) << diagnostics();

  runSync(session->dispose());
  EXPECT_TRUE(session->isDisposed());
  scope.cancelAll();
}

}  // namespace
}  // namespace halvoren::test
