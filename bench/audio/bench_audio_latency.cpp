// Sound latency on loopback: tone bursts are handed to the host's sound server (a PulseAudio
// server of the bench's own, its default output a null sink), captured from that output's
// monitor, Opus-encoded, sent over webrtcbin next to a video track, decoded at the viewer and
// detected in its output. Each burst's onset is timed from the moment its first samples were
// handed to the server to the moment the viewer's decoded output holds them. The picture's own
// latency (stamped test pattern, as in the glass bench) runs beside it, so the difference of
// the two medians is how far sound and picture drift apart at the viewer.
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/video_renderer.h"
#include "support/event_pump.h"
#include "support/negotiate_pair.h"
#include "support/sound_server.h"
#include "support/synthetic_frame_source.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace halvoren;
using namespace halvoren::rtc;

namespace {

constexpr int kRate = 48000;
constexpr int kBlockFrames = 240;  // 5 ms
constexpr int kBurstMs = 100;
constexpr int kPeriodMs = 500;
constexpr double kOnsetLevel = 0.05;

qint64 nowUs() {
  return SyntheticFrameSource::steadyNowUs();
}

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

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// CPU ticks of the host's sound threads: the capture's streaming thread and the encoder's.
qint64 soundTicks(const char* only = nullptr) {
  qint64 total = 0;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid + "/comm"));
    if (!comm.open(QIODevice::ReadOnly)) continue;
    const QByteArray name = comm.readAll();
    if (!name.startsWith("soundcapture") && !name.startsWith("soundsrc")) continue;
    if (only && !name.startsWith(only)) continue;
    QFile stat(tasks.filePath(tid + "/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) total += fields[11].toLongLong() + fields[12].toLongLong();
  }
  return total;
}

// Plays silence with a 1 kHz burst every period into the server's default output, paced by the
// clock, and remembers when each burst's first block was handed over.
class BurstPlayer {
 public:
  BurstPlayer() {
    const QByteArray description =
        QStringLiteral(
            "appsrc name=src is-live=true format=time do-timestamp=true "
            "caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2 ! "
            "pulsesink device=%1 sync=false buffer-time=20000 latency-time=5000")
            .arg(test::SoundServer::sinkName())
            .toUtf8();
    _pipeline = gst_parse_launch(description.constData(), nullptr);
    _src = gst_bin_get_by_name(GST_BIN(_pipeline), "src");
    gst_element_set_state(_pipeline, GST_STATE_PLAYING);
    _running = true;
    _thread = std::thread([this] { run(); });
  }
  ~BurstPlayer() {
    _running = false;
    _thread.join();
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_src);
    gst_object_unref(_pipeline);
  }
  std::vector<qint64> onsets() {
    QMutexLocker guard(&_lock);
    return _onsets;
  }

 private:
  void run() {
    const int periodBlocks = kPeriodMs / 5;
    const int burstBlocks = kBurstMs / 5;
    const qint64 start = nowUs();
    for (qint64 block = 0; _running; ++block) {
      const qint64 due = start + block * 5000;
      while (nowUs() < due) std::this_thread::sleep_for(std::chrono::microseconds(500));
      const bool burst = block % periodBlocks < burstBlocks;
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBlockFrames * 4, nullptr);
      GstMapInfo map;
      gst_buffer_map(buffer, &map, GST_MAP_WRITE);
      auto* samples = reinterpret_cast<qint16*>(map.data);
      for (int i = 0; i < kBlockFrames; ++i) {
        const double t = double(block * kBlockFrames + i) / kRate;
        const qint16 v = burst ? qint16(0.5 * 32767 * std::sin(2 * M_PI * 1000 * t)) : 0;
        samples[2 * i] = samples[2 * i + 1] = v;
      }
      gst_buffer_unmap(buffer, &map);
      if (burst && block % periodBlocks == 0) {
        QMutexLocker guard(&_lock);
        _onsets.push_back(nowUs());
      }
      gst_app_src_push_buffer(GST_APP_SRC(_src), buffer);
    }
  }

  GstElement* _pipeline = nullptr;
  GstElement* _src = nullptr;
  std::atomic<bool> _running{false};
  std::thread _thread;
  QMutex _lock;
  std::vector<qint64> _onsets;
};

// Finds burst onsets in the viewer's decoded output (streaming thread).
class OnsetDetector {
 public:
  void add(const QByteArray& pcm) {
    const qint64 at = nowUs();
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype frames = pcm.size() / 4;
    QMutexLocker guard(&_lock);
    _frames += frames;
    for (qsizetype i = 0; i < frames; ++i) {
      const double v = std::abs(samples[2 * i] / 32768.0);
      _peak = std::max(_peak, v);
      if (v <= kOnsetLevel) continue;
      // A new burst only after a quiet spell longer than half the gap between bursts. Timed by
      // arrival: under DTX the decoder puts out nothing at all while the host is silent.
      if (at - _lastLoudUs > (kPeriodMs - kBurstMs) * 500) _onsets.push_back(at);
      _lastLoudUs = at;
    }
  }
  std::vector<qint64> onsets() {
    QMutexLocker guard(&_lock);
    return _onsets;
  }
  QString summary() {
    QMutexLocker guard(&_lock);
    return QStringLiteral("%1 ms decoded, peak %2").arg(_frames / 48).arg(_peak);
  }

 private:
  QMutex _lock;
  qint64 _frames = 0;
  double _peak = 0;
  qint64 _lastLoudUs = 0;
  std::vector<qint64> _onsets;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seconds = 20;
  if (argc > 1) seconds = std::max(2, atoi(argv[1]));
  // The Opus frame length to try (10 or 20 ms); the product's own by default.
  const int frameMs = argc > 2 ? atoi(argv[2]) : GstRtcOptions().audioFrameMs;
  gst_init(nullptr, nullptr);
  test::SoundServer sound;
  if (!sound.start()) {
    std::fprintf(stderr, "no sound server: %s\n", qPrintable(sound.reason()));
    return 1;
  }
  OnsetDetector detector;
  GstRtcOptions hostOptions;
  hostOptions.audioCaptureServer = QStringLiteral("pulse");
  hostOptions.audioFrameMs = frameMs;
  GstRtcOptions viewerOptions;
  viewerOptions.audioTap = [&detector](const QByteArray& pcm) { detector.add(pcm); };
  GstPeerConnectionFactory hostFactory(hostOptions);
  GstPeerConnectionFactory viewerFactory(viewerOptions);
  TaskScope scope;
  auto agent = hostFactory.create({});
  auto viewer = viewerFactory.create({});
  for (auto [from, to] : {std::pair{agent.get(), viewer.get()}, std::pair{viewer.get(), agent.get()}}) {
    QObject::connect(from, &PeerConnection::localCandidate,
                     [&scope, to](const IceCandidate& c) { spawn(scope, deliver(to, c), "candidate"); });
  }
  VideoRenderer renderer;
  renderer.initialize();
  QObject::connect(viewer.get(), &PeerConnection::remoteVideoTrack,
                   [&](FrameSource* track, const QStringList&) { renderer.attach(track); });
  SyntheticFrameSource frames(1280, 720, 30, QStringLiteral("bench"));
  agent->addVideoSender(&frames);
  AudioSender* audio = agent->addAudioSender();
  if (!audio) {
    std::fprintf(stderr, "this stack sends no sound\n");
    return 1;
  }
  audio->setBitrate(64000);
  audio->setCapturing(true);
  frames.start();
  runSync(negotiatePair(agent.get(), viewer.get()));
  if (!test::pumpUntil([&] { return renderer.framesReceived() > 0 && viewer->remoteAudio(); })) {
    std::fprintf(stderr, "no video or no sound arrived\n");
    return 1;
  }
  std::vector<double> videoMs;
  QObject::connect(&renderer, &VideoRenderer::frameReady, [&] {
    const auto frame = renderer.takeFrame();
    if (!frame) return;
    const qint64 now = nowUs();
    const auto seq = SyntheticFrameSource::readStamp(*frame);
    if (!seq) return;
    if (const auto sent = frames.pushedAtUs(*seq)) videoMs.push_back(double(now - *sent) / 1000.0);
  });
  pumpFor(1000);  // warm-up: capture and decoder settle
  videoMs.clear();

  const qint64 ticks0 = soundTicks();
  const qint64 captureTicks0 = soundTicks("soundcapture");
  QElapsedTimer wall;
  wall.start();
  std::vector<qint64> played;
  {
    BurstPlayer player;
    pumpFor(seconds * 1000);
    played = player.onsets();
  }
  pumpFor(300);  // the last burst on its way
  const double elapsedS = double(wall.elapsed()) / 1000.0;
  const double cpuPct = 100.0 * double(soundTicks() - ticks0) / double(sysconf(_SC_CLK_TCK)) / elapsedS;
  const double capturePct =
      100.0 * double(soundTicks("soundcapture") - captureTicks0) / double(sysconf(_SC_CLK_TCK)) / elapsedS;

  // Each played onset pairs with the first detected onset after it, within one period.
  const std::vector<qint64> heard = detector.onsets();
  std::vector<double> audioMs;
  size_t h = 0;
  for (qint64 p : played) {
    while (h < heard.size() && heard[h] < p) ++h;
    if (h < heard.size() && heard[h] - p < kPeriodMs * 1000)
      audioMs.push_back(double(heard[h++] - p) / 1000.0);
  }
  agent->close();
  viewer->close();
  const double audioP50 = percentile(audioMs, 0.5);
  const double videoP50 = percentile(videoMs, 0.5);
  std::printf(
      "%zu bursts played, %zu heard (%s); video p50 %.1f ms over %zu frames; sound packets %lld; "
      "capture thread %.2f%% of a core, encoder and send %.2f%%\n",
      played.size(), audioMs.size(), qPrintable(detector.summary()), videoP50, videoMs.size(),
      static_cast<long long>(audio->packetsSent()), capturePct, cpuPct - capturePct);
  std::printf("audio_latency_p50_ms=%.1f audio_latency_p95_ms=%.1f audio_host_cpu_pct=%.2f av_sync_ms=%.1f\n",
              audioP50, percentile(audioMs, 0.95), cpuPct, audioP50 - videoP50);
  return audioMs.empty() ? 1 : 0;
}
