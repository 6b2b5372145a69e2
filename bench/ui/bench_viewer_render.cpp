// What showing remote pictures costs the viewer window: the desk under Xvfb with one tab and
// then four tabs in the grid, each fed 1920×1080 frames at 30 per second from a thread of its own
// (as a decoder delivers them), painted by the real picture views. Prints the process CPU and
// the lowest painted frame rate of any view. Decoding is not in these figures: the frames arrive
// already decoded, so add the decoder's own cost per stream to read them as a whole viewer.
#include "services/viewer/viewer_desk.h"
#include "support/event_pump.h"
#include "support/xvfb_display.h"
#include "ui/features/viewer/video_view.h"
#include "ui/features/viewer/viewer_desk_overlay.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/viewer/scripted_viewer_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace halvoren;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kMeasureMs = 6000;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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

// A measuring window, not a wait for a condition. The loop sleeps between events, as the
// application's does; a processEvents spin would count its own polling as drawing cost.
void pumpFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Result {
  double cpuPct = 0;
  double fpsMin = 0;
};

Result run(int sessions) {
  ViewerDesk desk;
  QList<test::ScriptedViewerController*> controllers;
  ViewerHubEnv env;
  env.createController = [&](ViewerConnectionInputs inputs) {
    auto* c = new test::ScriptedViewerController(std::move(inputs));
    controllers << c;
    return c;
  };
  env.screenEnv.setFullScreen = [](QWidget*, bool) {};
  QWidget window;
  window.resize(1180, 760);
  auto* overlay = new ViewerDeskOverlay(desk, env, &window);
  overlay->resize(window.size());
  window.show();
  for (int i = 0; i < sessions; ++i)
    desk.open(QString(9, QChar(u'1' + i)), std::nullopt, QStringLiteral("pw"), {});
  if (sessions > 1) desk.setLayout(ViewerLayout::Grid);
  for (auto* c : controllers) {
    c->connectSession();
    c->setStatus(ViewerWording::connected());
  }

  // Frames arrive from threads of their own, like a decoder's; buffers are shared, not copied.
  const QList<rtc::VideoFrame> frames = {pattern(0), pattern(1), pattern(2)};
  std::atomic<bool> stop{false};
  std::vector<std::thread> feeders;
  for (auto* c : controllers) {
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

  QList<VideoView*> views;
  for (auto* screen : window.findChildren<ViewerScreen*>()) views << screen->videoView();
  QList<qint64> painted;
  for (VideoView* v : views) painted << v->framesPainted();
  const double cpu0 = cpuSeconds();
  QElapsedTimer wall;
  wall.start();
  pumpFor(kMeasureMs);
  const double seconds = double(wall.elapsed()) / 1000.0;
  const double cpu = cpuSeconds() - cpu0;
  Result result;
  result.cpuPct = 100.0 * cpu / seconds;
  result.fpsMin = 1e9;
  for (int i = 0; i < views.size(); ++i) {
    const double fps = double(views[i]->framesPainted() - painted[i]) / seconds;
    std::printf("sessions=%d view=%d painted_fps=%.1f\n", sessions, i, fps);
    result.fpsMin = std::min(result.fpsMin, fps);
  }
  stop = true;
  for (auto& t : feeders) t.join();
  desk.closeAll();
  test::pumpUntil([] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
  });
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  test::XvfbDisplay display;
  if (!display.start(1280, 800)) {
    std::fprintf(stderr, "Xvfb: %s\n", qPrintable(display.error()));
    return 1;
  }
  qputenv("DISPLAY", display.displayName().toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  ui::HalvorenTheme::install(app);

  const Result one = run(1);
  const Result four = run(4);
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf("load_average_1min=%.2f cores=%u\n", load[0], std::thread::hardware_concurrency());
  std::printf("render_1x1080p30_cpu_pct=%.1f render_4x1080p30_cpu_pct=%.1f render_fps_min=%.1f\n", one.cpuPct,
              four.cpuPct, std::min(one.fpsMin, four.fpsMin));
  return 0;
}
