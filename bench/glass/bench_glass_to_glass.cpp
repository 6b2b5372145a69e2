// Glass-to-glass latency on loopback: a stamped test pattern goes through the sender branch,
// webrtcbin, the network stack, the receiver's jitter buffer and decoder into a renderer; the
// stamp read back from the decoded picture tells which frame arrived and when it was pushed.
// Each run uses one of the application's share presets and the sender encoding the screen share
// derives from it, so the figures follow whatever the product sends.
#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/video_renderer.h"
#include "services/session/screen_share.h"
#include "services/session/share_quality.h"
#include "support/event_pump.h"
#include "support/negotiate_pair.h"
#include "core/async/run_sync.h"
#include "support/synthetic_frame_source.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace halvoren;
using namespace halvoren::rtc;

namespace {

Task<void> deliver(PeerConnection* to, IceCandidate c) {
  co_await to->addIceCandidate(std::move(c));
}

// A measuring window, not a wait for a condition.
void pumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// CPU ticks of the sending branch: the appsrc streaming thread runs convert, scale and the
// encoder, and x264's worker threads inherit its name.
qint64 encoderTicks() {
  qint64 total = 0;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid + "/comm"));
    if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("appsrc")) continue;
    QFile stat(tasks.filePath(tid + "/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) total += fields[11].toLongLong() + fields[12].toLongLong();  // utime, stime
  }
  return total;
}

struct RunResult {
  double p50 = 0, p95 = 0, cpuPct = 0;
  int samples = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

RunResult run(VideoSender* sender, VideoRenderer* renderer, const ShareQuality& quality, int seconds) {
  const int width = quality.width;
  const int height = quality.height;
  const SenderEncodingValues encoding = senderEncodingFor(quality, true, false, 1.0);
  SyntheticFrameSource source(width, height, encoding.frameRate, QStringLiteral("bench"));
  RtcSendParameters p = sender->getParameters();
  p.encodings[0].maxBitrateBps = encoding.bitrateBps;
  p.encodings[0].maxFramerate = encoding.frameRate;
  p.encodings[0].scaleResolutionDownBy = encoding.scale;
  runSync(sender->setParameters(p));
  source.start();
  runSync(sender->replaceSource(&source));
  // Warm-up: the receiver switches size and the rate control settles.
  pumpFor(2000);
  std::vector<double> latencies;
  auto conn = QObject::connect(renderer, &VideoRenderer::frameReady, [&] {
    const auto frame = renderer->takeFrame();
    if (!frame || frame->width != width) return;
    const qint64 now = SyntheticFrameSource::steadyNowUs();
    const auto seq = SyntheticFrameSource::readStamp(*frame);
    if (!seq) return;
    if (const auto sent = source.pushedAtUs(*seq)) latencies.push_back(double(now - *sent) / 1000.0);
  });
  const qint64 ticks0 = encoderTicks();
  QElapsedTimer wall;
  wall.start();
  pumpFor(seconds * 1000);
  const double elapsedS = double(wall.elapsed()) / 1000.0;
  const qint64 ticks = encoderTicks() - ticks0;
  QObject::disconnect(conn);
  runSync(sender->replaceSource(nullptr));
  source.stop();
  RunResult r;
  r.samples = int(latencies.size());
  r.p50 = percentile(latencies, 0.5);
  r.p95 = percentile(latencies, 0.95);
  r.cpuPct = 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / elapsedS;
  std::printf(
      "%s %dx%d@%d %d bit/s: %d frames, p50 %.1f ms, p95 %.1f ms, sending branch CPU %.0f%% of one core\n",
      qPrintable(quality.id), width, height, encoding.frameRate, encoding.bitrateBps, r.samples, r.p50, r.p95,
      r.cpuPct);
  std::fflush(stdout);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seconds = 10;
  if (argc > 1) seconds = std::max(1, atoi(argv[1]));
  GstRtcOptions options;
  GstPeerConnectionFactory factory(options);
  TaskScope scope;
  auto agent = factory.create({});
  auto viewer = factory.create({});
  for (auto [from, to] : {std::pair{agent.get(), viewer.get()}, std::pair{viewer.get(), agent.get()}}) {
    QObject::connect(from, &PeerConnection::localCandidate,
                     [&scope, to](const IceCandidate& c) { spawn(scope, deliver(to, c), "candidate"); });
  }
  VideoRenderer renderer;
  renderer.initialize();
  QObject::connect(viewer.get(), &PeerConnection::remoteVideoTrack,
                   [&](FrameSource* track, const QStringList&) { renderer.attach(track); });
  SyntheticFrameSource warm(640, 360, 30);
  VideoSender* sender = agent->addVideoSender(&warm);
  warm.start();
  runSync(negotiatePair(agent.get(), viewer.get()));
  if (!test::pumpUntil([&] { return renderer.framesReceived() > 0; })) {
    std::fprintf(stderr, "no video arrived\n");
    return 1;
  }
  runSync(sender->replaceSource(nullptr));
  warm.stop();

  // The product's own presets at their sizes and bit rates; the frame rate is held at 30 so the
  // figures compare with the rates the line names.
  ShareQuality at720 = presetForId(QStringLiteral("low"));
  ShareQuality at1080 = presetForId(QStringLiteral("mid"));
  at720.fps = 30;
  at1080.fps = 30;
  const RunResult r720 = run(sender, &renderer, at720, seconds);
  const RunResult r1080 = run(sender, &renderer, at1080, seconds);
  agent->close();
  viewer->close();
  std::printf("g2g_720p30_p50_ms=%.1f g2g_1080p30_p50_ms=%.1f g2g_1080p30_p95_ms=%.1f encoder_cpu_pct=%.0f\n",
              r720.p50, r1080.p50, r1080.p95, r1080.cpuPct);
  return 0;
}
