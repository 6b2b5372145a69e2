// What showing remote pictures costs the viewer: the desk under Xvfb with one tab and then four
// tabs in the grid, each showing a live 1920×1080 H.264 stream that the viewer's own peer
// connection receives and decodes and the real picture views paint. The senders run in a host
// process of their own (this program started with --host), so their capture pattern and encoder
// are not in the viewer's figures. Prints the viewer process CPU read from /proc (decoding
// included), the hosts' CPU for reference, and the lowest painted frame rate of any view.
//
// --predecoded keeps the older, narrower measure: frames arrive already decoded from feeder
// threads inside this process, so only the painting is counted; its last line says so.
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/video_renderer.h"
#include "rtc/video_sender.h"
#include "services/session/screen_share.h"
#include "services/session/share_quality.h"
#include "services/viewer/viewer_desk.h"
#include "support/event_pump.h"
#include "support/synthetic_frame_source.h"
#include "support/xvfb_display.h"
#include "ui/features/viewer/video_view.h"
#include "ui/features/viewer/viewer_desk_overlay.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/viewer/scripted_viewer_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace halvoren;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;

struct Options {
  bool predecoded = false;
  int hostFps = kFps;
  int measureMs = 6000;
};

// utime + stime of a process, in seconds.
double processCpuSeconds(const QString& pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = stat.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() <= 12) return 0;
  return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A measuring window, not a wait for a condition. The loop sleeps between events, as the
// application's does; a processEvents spin would count its own polling as drawing cost.
void pumpFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// ---- signalling between the viewer and the host process: one JSON object per line ----------

QByteArray encodeLine(const QJsonObject& message) {
  return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject descriptionMessage(int session, const rtc::SessionDescription& d) {
  return {{"s", session}, {"op", d.type}, {"sdp", d.sdp}};
}

QJsonObject candidateMessage(int session, const rtc::IceCandidate& c) {
  return {{"s", session},
          {"op", "candidate"},
          {"candidate", c.candidate},
          {"mid", c.sdpMid},
          {"line", c.sdpMLineIndex}};
}

rtc::IceCandidate candidateFrom(const QJsonObject& m) {
  return rtc::IceCandidate{m.value("candidate").toString(), m.value("mid").toString(),
                           m.value("line").toInt(-1)};
}

// One peer connection of either side. Candidates that arrive before the far side's description
// wait until it is applied.
struct Link {
  std::unique_ptr<rtc::PeerConnection> pc;
  bool remoteSet = false;
  QList<rtc::IceCandidate> pending;
};

Task<void> addCandidate(Link* link, rtc::IceCandidate candidate) {
  co_await link->pc->addIceCandidate(std::move(candidate));
}

Task<void> applyRemote(Link* link, rtc::SessionDescription description) {
  co_await link->pc->setRemoteDescription(std::move(description));
  link->remoteSet = true;
  const QList<rtc::IceCandidate> pending = std::exchange(link->pending, {});
  for (rtc::IceCandidate c : pending) co_await link->pc->addIceCandidate(std::move(c));
}

void takeCandidate(TaskScope& scope, Link& link, const rtc::IceCandidate& candidate) {
  if (link.remoteSet)
    spawn(scope, addCandidate(&link, candidate), "[bench] candidate");
  else
    link.pending << candidate;
}

// ---- host process ----------------------------------------------------------------------------

class HostOut {
 public:
  void send(const QJsonObject& message) {
    const QByteArray line = encodeLine(message);
    std::lock_guard lock(_mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex _mutex;
};

// The source outlives the connection whose sender reads it.
struct HostSession {
  std::unique_ptr<rtc::SyntheticFrameSource> source;
  Link link;
  rtc::VideoSender* sender = nullptr;
};

Task<void> hostOffer(HostSession* s, HostOut* out, int index) {
  const rtc::OfferOptions options;
  rtc::SessionDescription offer = co_await s->link.pc->createOffer(options);
  co_await s->link.pc->setLocalDescription(offer);
  out->send(descriptionMessage(index, offer));
}

Task<void> hostAnswered(HostSession* s, rtc::SessionDescription answer, int fps) {
  co_await applyRemote(&s->link, std::move(answer));
  ShareQuality quality = presetForId(QStringLiteral("mid"));
  quality.width = kWidth;
  quality.height = kHeight;
  quality.fps = fps;
  const SenderEncodingValues encoding = senderEncodingFor(quality, true, false, 1.0);
  rtc::RtcSendParameters p = s->sender->getParameters();
  p.encodings[0].maxBitrateBps = encoding.bitrateBps;
  p.encodings[0].maxFramerate = fps;
  p.encodings[0].scaleResolutionDownBy = 1.0;
  co_await s->sender->setParameters(p);
}

// `--host <sessions> <fps>`: that many 1920×1080 senders of a moving pattern, negotiated over
// stdin/stdout; ends when stdin closes.
int hostMain(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int sessions = argc > 2 ? std::max(1, atoi(argv[2])) : 1;
  const int fps = argc > 3 ? std::max(1, atoi(argv[3])) : kFps;
  rtc::GstPeerConnectionFactory factory;
  HostOut out;
  std::vector<std::unique_ptr<HostSession>> hosted;
  TaskScope scope;  // before the sessions its tasks use go
  for (int i = 0; i < sessions; ++i) {
    auto s = std::make_unique<HostSession>();
    s->link.pc = factory.create({});
    s->source = std::make_unique<rtc::SyntheticFrameSource>(kWidth, kHeight, fps, QStringLiteral("bench"));
    s->sender = s->link.pc->addVideoSender(s->source.get());
    QObject::connect(s->link.pc.get(), &rtc::PeerConnection::localCandidate, &app,
                     [&out, i](const rtc::IceCandidate& c) { out.send(candidateMessage(i, c)); });
    s->source->start();
    hosted.push_back(std::move(s));
  }
  for (int i = 0; i < sessions; ++i)
    spawn(scope, hostOffer(hosted[size_t(i)].get(), &out, i), "[bench] offer");

  auto handle = [&](const QByteArray& line) {
    const QJsonObject m = QJsonDocument::fromJson(line).object();
    if (m.value("op").toString() == QLatin1String("stats")) {
      QJsonArray encoded;
      for (const auto& s : hosted) encoded.append(double(s->sender->framesEncoded()));
      out.send({{"s", -1}, {"op", "stats"}, {"encoded", encoded}});
      return;
    }
    const int i = m.value("s").toInt(-1);
    if (i < 0 || i >= sessions) return;
    HostSession* s = hosted[size_t(i)].get();
    const QString op = m.value("op").toString();
    if (op == QLatin1String("answer"))
      spawn(scope, hostAnswered(s, rtc::SessionDescription{op, m.value("sdp").toString()}, fps),
            "[bench] answer");
    else if (op == QLatin1String("candidate"))
      takeCandidate(scope, s->link, candidateFrom(m));
  };
  std::thread reader([&app, &handle] {
    std::string line;
    while (std::getline(std::cin, line)) {
      QMetaObject::invokeMethod(
          &app, [&handle, l = QByteArray::fromStdString(line)] { handle(l); }, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  app.exec();
  reader.join();
  for (auto& s : hosted) {
    s->source->stop();
    s->link.pc->close();
  }
  return 0;
}

// ---- viewer ----------------------------------------------------------------------------------

struct Result {
  double cpuPct = 0;
  double hostCpuPct = 0;
  double fpsMin = 0;
  bool ok = false;
};

rtc::VideoFrame pattern(int shift) {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, kWidth, kHeight);
  g.setColorAt(0, QColor::fromHsv((shift * 40) % 360, 200, 160));
  g.setColorAt(1, QColor::fromHsv((shift * 40 + 180) % 360, 200, 90));
  p.fillRect(image.rect(), g);
  p.fillRect(QRect(200 + shift * 30, 200, 600, 400), Qt::white);
  p.end();
  return rtc::VideoFrame{kWidth, kHeight, int(image.bytesPerLine()),
                         QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes())};
}

// The desk window with its tabs, the part both modes share.
class DeskUnderTest {
 public:
  explicit DeskUnderTest(int sessions) {
    env.createController = [this](ViewerConnectionInputs inputs) {
      auto* c = new test::ScriptedViewerController(std::move(inputs));
      controllers << c;
      return c;
    };
    env.screenEnv.setFullScreen = [](QWidget*, bool) {};
    window.resize(1180, 760);
    auto* overlay = new ViewerDeskOverlay(desk, env, &window);
    overlay->resize(window.size());
    window.show();
    for (int i = 0; i < sessions; ++i)
      desk.open(QString(9, QChar(u'1' + i)), std::nullopt, QStringLiteral("pw"), {});
    if (sessions > 1) desk.setLayout(ViewerLayout::Grid);
    for (auto* c : controllers) {
      c->connectSession();
      c->setStatus(ViewerPhase::connected);
    }
  }
  ~DeskUnderTest() {
    desk.closeAll();
    test::pumpWithDeletesUntil([] { return true; });
  }

  QList<VideoView*> views() {
    QList<VideoView*> all;
    for (auto* screen : window.findChildren<ViewerScreen*>()) all << screen->videoView();
    return all;
  }

  ViewerDesk desk;
  ViewerHubEnv env;
  QList<test::ScriptedViewerController*> controllers;
  QWidget window;
};

// Painted and decoded rates over one window of measuring; the CPU of this process and of the
// hosts, if any.
// encodedNow, when given, counts the frames each host has encoded so far.
Result measure(int sessions, DeskUnderTest& ui, const QString& hostPid, int measureMs,
               const std::function<QList<qint64>()>& encodedNow = {}) {
  const QList<VideoView*> views = ui.views();
  QList<qint64> painted, received;
  for (VideoView* v : views) painted << v->framesPainted();
  for (auto* c : ui.controllers) received << c->renderer()->framesReceived();
  const QString self = QString::number(getpid());
  const double cpu0 = processCpuSeconds(self);
  const double host0 = hostPid.isEmpty() ? 0 : processCpuSeconds(hostPid);
  const QList<qint64> encoded0 = encodedNow ? encodedNow() : QList<qint64>();
  QElapsedTimer wall;
  wall.start();
  pumpFor(measureMs);
  const double seconds = double(wall.elapsed()) / 1000.0;
  const QList<qint64> encoded1 = encodedNow ? encodedNow() : QList<qint64>();
  Result result;
  result.cpuPct = 100.0 * (processCpuSeconds(self) - cpu0) / seconds;
  if (!hostPid.isEmpty()) result.hostCpuPct = 100.0 * (processCpuSeconds(hostPid) - host0) / seconds;
  // Per session: what its host encoded and what reached its renderer (decoded, when live). Per
  // view: what was painted. Tabs and views need not come in the same order.
  for (int i = 0; i < ui.controllers.size(); ++i) {
    const double arrived = double(ui.controllers[i]->renderer()->framesReceived() - received[i]) / seconds;
    if (i < encoded0.size() && i < encoded1.size())
      std::printf("sessions=%d session=%d host_encoded_fps=%.1f received_fps=%.1f\n", sessions, i,
                  double(encoded1[i] - encoded0[i]) / seconds, arrived);
    else
      std::printf("sessions=%d session=%d received_fps=%.1f\n", sessions, i, arrived);
  }
  result.fpsMin = views.isEmpty() ? 0 : 1e9;
  for (int i = 0; i < views.size(); ++i) {
    const double fps = double(views[i]->framesPainted() - painted[i]) / seconds;
    std::printf("sessions=%d view=%d painted_fps=%.1f\n", sessions, i, fps);
    result.fpsMin = std::min(result.fpsMin, fps);
  }
  if (hostPid.isEmpty())
    std::printf("sessions=%d viewer_cpu_pct=%.1f\n", sessions, result.cpuPct);
  else
    std::printf("sessions=%d viewer_cpu_pct=%.1f host_process_cpu_pct=%.1f\n", sessions, result.cpuPct,
                result.hostCpuPct);
  std::fflush(stdout);
  result.ok = views.size() == sessions;
  return result;
}

// Frames arrive already decoded from threads of their own, as a decoder delivers them.
Result runPredecoded(int sessions, const Options& options) {
  DeskUnderTest ui(sessions);
  const QList<rtc::VideoFrame> frames = {pattern(0), pattern(1), pattern(2)};
  std::atomic<bool> stop{false};
  std::vector<std::thread> feeders;
  for (auto* c : ui.controllers) {
    rtc::VideoRenderer* renderer = c->renderer();
    feeders.emplace_back([renderer, &frames, &stop] {
      using clock = std::chrono::steady_clock;
      auto next = clock::now();
      for (int n = 0; !stop.load(); ++n) {
        renderer->consumeFrame(frames[n % frames.size()]);
        next += std::chrono::microseconds(1000000 / kFps);
        std::this_thread::sleep_until(next);
      }
    });
  }
  pumpFor(1500);  // first frames, layout, fonts
  const Result result = measure(sessions, ui, {}, options.measureMs);
  stop = true;
  for (auto& t : feeders) t.join();
  return result;
}

Task<void> viewerAnswer(Link* link, rtc::SessionDescription offer, QProcess* host, int index) {
  co_await applyRemote(link, std::move(offer));
  rtc::SessionDescription answer = co_await link->pc->createAnswer();
  co_await link->pc->setLocalDescription(answer);
  host->write(encodeLine(descriptionMessage(index, answer)));
}

// Live streams from a host process, received and decoded here.
Result runLive(int sessions, const Options& options, rtc::PeerConnectionFactory& factory) {
  DeskUnderTest ui(sessions);
  std::vector<std::unique_ptr<Link>> links;
  QProcess host;
  host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  TaskScope scope;  // before the links and the host its tasks use go
  for (int i = 0; i < sessions; ++i) {
    auto link = std::make_unique<Link>();
    link->pc = factory.create({});
    test::ScriptedViewerController* controller = ui.controllers[i];
    QObject::connect(link->pc.get(), &rtc::PeerConnection::remoteVideoTrack, controller,
                     [controller](rtc::FrameSource* track, const QStringList&) {
                       if (rtc::VideoRenderer* r = controller->renderer()) r->attach(track);
                     });
    QObject::connect(
        link->pc.get(), &rtc::PeerConnection::localCandidate, &host,
        [&host, i](const rtc::IceCandidate& c) { host.write(encodeLine(candidateMessage(i, c))); });
    links.push_back(std::move(link));
  }
  std::optional<QList<qint64>> hostEncoded;
  QObject::connect(&host, &QProcess::readyReadStandardOutput, [&] {
    while (host.canReadLine()) {
      const QJsonObject m = QJsonDocument::fromJson(host.readLine()).object();
      if (m.value("op").toString() == QLatin1String("stats")) {
        QList<qint64> counts;
        for (const QJsonValue& v : m.value("encoded").toArray()) counts << qint64(v.toDouble());
        hostEncoded = counts;
        continue;
      }
      const int i = m.value("s").toInt(-1);
      if (i < 0 || i >= sessions) continue;
      const QString op = m.value("op").toString();
      if (op == QLatin1String("offer"))
        spawn(scope,
              viewerAnswer(links[size_t(i)].get(), rtc::SessionDescription{op, m.value("sdp").toString()},
                           &host, i),
              "[bench] answer");
      else if (op == QLatin1String("candidate"))
        takeCandidate(scope, *links[size_t(i)], candidateFrom(m));
    }
  });
  host.start(QCoreApplication::applicationFilePath(),
             {QStringLiteral("--host"), QString::number(sessions), QString::number(options.hostFps)});

  Result result;
  const bool flowing = test::pumpUntil([&] {
    for (auto* c : ui.controllers)
      if (c->renderer()->framesReceived() == 0) return false;
    return true;
  });
  if (!flowing) {
    std::fprintf(stderr, "sessions=%d: not every stream reached the viewer\n", sessions);
  } else {
    pumpFor(2000);  // rate control settles, layout, fonts
    auto encodedNow = [&] {
      hostEncoded.reset();
      host.write(encodeLine({{"op", "stats"}}));
      test::pumpUntil([&] { return hostEncoded.has_value(); });
      return hostEncoded.value_or(QList<qint64>());
    };
    result = measure(sessions, ui, QString::number(host.processId()), options.measureMs, encodedNow);
  }
  host.closeWriteChannel();
  if (!host.waitForFinished(10000)) host.kill();
  host.waitForFinished(2000);
  // The renderers let go of the tracks before the connections that own them close.
  for (auto* c : ui.controllers) c->renderer()->attach(nullptr);
  for (auto& link : links) link->pc->close();
  test::pumpWithDeletesUntil([] { return true; });
  return result;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--predecoded")
      o.predecoded = true;
    else if (arg == "--host-fps" && i + 1 < argc)
      o.hostFps = std::max(1, atoi(argv[++i]));
    else if (arg == "--seconds" && i + 1 < argc)
      o.measureMs = 1000 * std::max(1, atoi(argv[++i]));
  }
  return o;
}

}  // namespace

// Usage: bench_viewer_render [--host-fps N] [--seconds N] [--predecoded]
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--host") return hostMain(argc, argv);
  const Options options = parseOptions(argc, argv);

  test::XvfbDisplay display;
  if (!display.start(1280, 800)) {
    std::fprintf(stderr, "Xvfb: %s\n", qPrintable(display.error()));
    return 1;
  }
  qputenv("DISPLAY", display.displayName().toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  ui::HalvorenTheme::install(app);

  Result one, four;
  if (options.predecoded) {
    one = runPredecoded(1, options);
    four = runPredecoded(4, options);
  } else {
    rtc::GstPeerConnectionFactory factory;
    std::printf("hosts: separate process, 1920x1080 at %d fps each\n", options.hostFps);
    one = runLive(1, options, factory);
    four = runLive(4, options, factory);
  }
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf("load_average_1min=%.2f cores=%u\n", load[0], std::thread::hardware_concurrency());
  if (options.predecoded) {
    std::printf(
        "predecoded_render_1x1080p30_cpu_pct=%.1f predecoded_render_4x1080p30_cpu_pct=%.1f "
        "predecoded_render_fps_min=%.1f\n",
        one.cpuPct, four.cpuPct, std::min(one.fpsMin, four.fpsMin));
  } else {
    std::printf("render_1x1080p30_cpu_pct=%.1f render_4x1080p30_cpu_pct=%.1f render_fps_min=%.1f\n",
                one.cpuPct, four.cpuPct, std::min(one.fpsMin, four.fpsMin));
  }
  return one.ok && four.ok ? 0 : 1;
}
