// Headless Chromium as the viewer of a webrtcbin host: proves the host speaks standard WebRTC
// (H.264 video, two negotiated data channels). The page is a local file that signals over a
// WebSocket on 127.0.0.1 served by the test.
#include "core/async/clock.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/synthetic_frame_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include "support/event_pump.h"

#include <gtest/gtest.h>

#include <functional>

namespace halvoren::rtc {
namespace {

using test::pumpUntil;

const char* kViewerPage = R"HTML(<!doctype html><html><body><script>
const port = location.hash.substring(1);
const ws = new WebSocket('ws://127.0.0.1:' + port);
const pc = new RTCPeerConnection({iceServers: []});
const input = pc.createDataChannel('input', {negotiated: true, id: 0, ordered: false, maxPacketLifeTime: 80});
const xfer = pc.createDataChannel('xfer', {negotiated: true, id: 1});
xfer.binaryType = 'arraybuffer';
const send = (m) => ws.send(JSON.stringify(m));
input.onopen = () => send({type: 'open', label: 'input'});
xfer.onopen = () => send({type: 'open', label: 'xfer'});
input.onmessage = (e) => input.send('echo:' + e.data);
xfer.onmessage = (e) => {
  if (typeof e.data === 'string') xfer.send('echo:' + e.data);
  else { const b = new Uint8Array(e.data); const r = new Uint8Array(b.length); for (let i = 0; i < b.length; i++) r[i] = b[i] ^ 0xff; xfer.send(r.buffer); }
};
pc.onicecandidate = (e) => { if (e.candidate && e.candidate.candidate) send({type: 'candidate', candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex}); };
pc.ontrack = (e) => {
  const v = document.createElement('video');
  v.muted = true; v.autoplay = true;
  v.srcObject = e.streams[0] || new MediaStream([e.track]);
  document.body.appendChild(v); v.play().catch(() => {});
};
ws.onmessage = async (e) => {
  const m = JSON.parse(e.data);
  if (m.type === 'offer') {
    await pc.setRemoteDescription({type: 'offer', sdp: m.sdp});
    const a = await pc.createAnswer();
    await pc.setLocalDescription(a);
    send({type: 'answer', sdp: a.sdp});
  } else if (m.type === 'candidate') {
    pc.addIceCandidate({candidate: m.candidate, sdpMid: m.sdpMid, sdpMLineIndex: m.sdpMLineIndex}).catch((err) => send({type: 'log', text: String(err)}));
  }
};
setInterval(async () => {
  const stats = await pc.getStats();
  let decoded = 0, w = 0, h = 0;
  stats.forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'video') { decoded = r.framesDecoded || 0; w = r.frameWidth || 0; h = r.frameHeight || 0; } });
  send({type: 'stats', framesDecoded: decoded, frameWidth: w, frameHeight: h, ice: pc.iceConnectionState});
}, 300);
</script></body></html>)HTML";

Task<void> offerTo(PeerConnection* pc, QWebSocket* ws) {
  SessionDescription offer = co_await pc->createOffer({});
  co_await pc->setLocalDescription(offer);
  ws->sendTextMessage(QString::fromUtf8(
      QJsonDocument(QJsonObject{{"type", "offer"}, {"sdp", offer.sdp}}).toJson(QJsonDocument::Compact)));
}

Task<void> applyAnswer(PeerConnection* pc, QString sdp) {
  // A named value, not a braced temporary: g++ 12 mishandles temporaries inside a co_await
  // operand.
  SessionDescription answer{QStringLiteral("answer"), std::move(sdp)};
  co_await pc->setRemoteDescription(answer);
}
Task<void> addCandidate(PeerConnection* pc, IceCandidate c) {
  co_await pc->addIceCandidate(std::move(c));
}

TEST(ChromiumInteropTest, BrowserViewerDecodesVideoAndTalksOnBothChannels) {
  const QString chromium = QStandardPaths::findExecutable("chromium");
  if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed";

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
  QProcess browser;
  browser.setProgram(chromium);
  browser.setArguments(
      {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       // Plain host candidates: libnice cannot resolve the browser's mDNS names.
       "--disable-features=WebRtcHideLocalIpsWithMdns", "--autoplay-policy=no-user-gesture-required",
       "--user-data-dir=" + dir.filePath("profile"),
       QUrl::fromLocalFile(page.fileName()).toString() + "#" + QString::number(server.serverPort())});
  browser.start();
  ASSERT_TRUE(browser.waitForStarted(10000));
  GstPeerConnectionFactory factory;
  TaskScope scope;
  auto pc = factory.create({});
  DataChannelInit in;
  in.id = 0;
  in.negotiated = true;
  in.ordered = false;
  in.maxPacketLifeTimeMs = 80;
  DataChannel* input = pc->createDataChannel("input", in);
  DataChannelInit x;
  x.id = 1;
  x.negotiated = true;
  DataChannel* xfer = pc->createDataChannel("xfer", x);
  SyntheticFrameSource source(640, 360, 30);
  pc->addVideoSender(&source);
  source.start();

  QStringList inputEchoes, xferEchoes, logs;
  QList<QByteArray> xferBinary;
  QObject::connect(input, &DataChannel::textMessage, [&](const QString& s) { inputEchoes << s; });
  QObject::connect(xfer, &DataChannel::textMessage, [&](const QString& s) { xferEchoes << s; });
  QObject::connect(xfer, &DataChannel::binaryMessage, [&](const QByteArray& b) { xferBinary << b; });

  QWebSocket* ws = nullptr;
  QJsonObject lastStats;
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
    ws = server.nextPendingConnection();
    QObject::connect(pc.get(), &PeerConnection::localCandidate, ws, [ws](const IceCandidate& c) {
      ws->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "candidate"},
                                                                      {"candidate", c.candidate},
                                                                      {"sdpMid", c.sdpMid},
                                                                      {"sdpMLineIndex", c.sdpMLineIndex}})
                                                .toJson(QJsonDocument::Compact)));
    });
    QObject::connect(ws, &QWebSocket::textMessageReceived, [&](const QString& text) {
      const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
      const QString type = m.value("type").toString();
      if (type == "answer") {
        spawn(scope, applyAnswer(pc.get(), m.value("sdp").toString()), "answer");
      } else if (type == "candidate") {
        IceCandidate c{m.value("candidate").toString(), m.value("sdpMid").toString(),
                       m.value("sdpMLineIndex").toInt(-1)};
        spawn(scope, addCandidate(pc.get(), c), "candidate");
      } else if (type == "stats") {
        lastStats = m;
      } else if (type == "log") {
        logs << m.value("text").toString();
      }
    });
    spawn(scope, offerTo(pc.get(), ws), "offer");
  });

  const bool up =
      pumpUntil([&] { return input->readyState() == "open" && xfer->readyState() == "open"; }, 60000);
  EXPECT_TRUE(up) << "ice: " << pc->iceConnectionState().toStdString()
                  << " logs: " << logs.join(';').toStdString();
  if (up) {
    EXPECT_TRUE(input->sendText("{\"type\":\"ping\"}"));
    EXPECT_TRUE(xfer->sendText("你好"));
    QByteArray blob(48 * 1024, '\0');
    for (int i = 0; i < blob.size(); ++i) blob[i] = char(i);
    EXPECT_TRUE(xfer->sendBinary(blob));
    EXPECT_TRUE(pumpUntil(
        [&] { return !inputEchoes.isEmpty() && !xferEchoes.isEmpty() && !xferBinary.isEmpty(); }, 20000));
    EXPECT_EQ(inputEchoes.value(0), "echo:{\"type\":\"ping\"}");
    EXPECT_EQ(xferEchoes.value(0), "echo:你好");
    QByteArray inverted = blob;
    for (char& c : inverted) c = char(~c);
    EXPECT_EQ(xferBinary.value(0), inverted);
  }
  EXPECT_TRUE(pumpUntil([&] { return lastStats.value("framesDecoded").toInt() > 15; }, 30000))
      << QJsonDocument(lastStats).toJson().toStdString();
  EXPECT_EQ(lastStats.value("frameWidth").toInt(), 640);
  EXPECT_EQ(lastStats.value("frameHeight").toInt(), 360);
  EXPECT_TRUE(pc->iceConnectionState() == "connected" || pc->iceConnectionState() == "completed");

  pc->close();
  source.stop();
  browser.kill();
  browser.waitForFinished(5000);
}

}  // namespace
}  // namespace halvoren::rtc
