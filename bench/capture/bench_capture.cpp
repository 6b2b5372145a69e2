// Host-side cost of screen capture on a private 1920×1080 Xvfb, capture feeding a real H.264
// encoder (the video sender's own encoding branch) so the figures are what a sharing host pays:
//   capture_1080p_ms          CPU time (this process and the X server together) to read and
//                             convert one full 1080p picture (goal <= 3 ms); CPU rather than
//                             wall time so a busy machine does not inflate it
//   static_host_cpu_pct       process CPU while the screen stays still for 60 s (goal <= 2 %)
//   active_1080p30_host_cpu_pct  process CPU while the whole screen changes 30 times a second
//                                (goal <= 30 %, one core)
// Usage: bench_capture [static_seconds=60] [active_seconds=15]
#include "capture_bench_encoder.h"

#include "platform/linux/malloc_arenas.h"
#include "platform/linux/x11_desktop_capturer.h"
#include "rtc/gst/h264_encode_branch.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

using namespace halvoren;
using bench::nowSeconds;
using bench::otherCpuSeconds;
using bench::processCpuSeconds;

namespace {

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

struct Xvfb {
  qint64 pid = 0;
  QString name;
  Display* display = nullptr;
  Xvfb() {
    for (int n = 200; n < 260; ++n)
      if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
          !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
        name = QStringLiteral(":%1").arg(n);
        break;
      }
    QProcess::startDetached(
        "Xvfb", {name, "-screen", "0", "1920x1080x24", "+extension", "RANDR", "-nolisten", "tcp", "-noreset"},
        {}, &pid);
    const QByteArray n = name.toUtf8();
    for (int i = 0; i < 200 && !display; ++i) {
      QThread::msleep(50);
      display = XOpenDisplay(n.constData());
    }
    if (!display) {
      std::fprintf(stderr, "Xvfb did not start\n");
      std::exit(1);
    }
  }
  ~Xvfb() {
    XCloseDisplay(display);
    ::kill(pid_t(pid), SIGTERM);
    ::waitpid(pid_t(pid), nullptr, 0);
  }
  // Redraws the whole screen: a base colour and sixty rectangles, different each call.
  void scramble(std::mt19937& rng) {
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XSetForeground(display, gc, rng() & 0xffffff);
    XFillRectangle(display, root, gc, 0, 0, 1920, 1080);
    for (int i = 0; i < 60; ++i) {
      XSetForeground(display, gc, rng() & 0xffffff);
      XFillRectangle(display, root, gc, int(rng() % 1900), int(rng() % 1060), 8 + rng() % 200,
                     8 + rng() % 120);
    }
    XFreeGC(display, gc);
    XSync(display, False);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The host's own memory settings, taken before any thread exists, so that the encoder runs
  // here as it runs there.
  applyHostMemorySettings();
  QCoreApplication app(argc, argv);
  gst_init(&argc, &argv);
  const int staticSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int activeSeconds = argc > 2 ? std::atoi(argv[2]) : 15;

  Xvfb xvfb;
  std::mt19937 rng(7);
  xvfb.scramble(rng);
  X11DesktopCapturer capturer(xvfb.name);
  CaptureConstraints c;
  c.maxWidth = 1920;
  c.maxHeight = 1080;
  c.frameRate = 30;
  c.idleRepeatMs = 1000;

  // Per picture: a small square changes 30 times a second, so the server does next to no
  // drawing, while every grab still reads and converts the whole 1080p monitor.
  double captureMs = 0;
  {
    struct : CaptureFrameSink {
      void deliverFrame(const CapturedFrame&) override {}
    } discard;
    auto stream = capturer.startCapture(c, &discard);
    QThread::msleep(500);
    const double cpu0 = processCpuSeconds() + otherCpuSeconds(xvfb.pid), t0 = nowSeconds();
    const CaptureCounters k0 = stream->counters();
    GC gc = XCreateGC(xvfb.display, DefaultRootWindow(xvfb.display), 0, nullptr);
    for (int i = 0; nowSeconds() - t0 < 5; ++i) {
      XSetForeground(xvfb.display, gc, rng() & 0xffffff);
      XFillRectangle(xvfb.display, DefaultRootWindow(xvfb.display), gc, 900, 500, 16, 16);
      XSync(xvfb.display, False);
      QThread::msleep(33);
    }
    XFreeGC(xvfb.display, gc);
    const CaptureCounters k1 = stream->counters();
    stream->stop();
    const double cpu1 = processCpuSeconds() + otherCpuSeconds(xvfb.pid);
    const quint64 grabs = k1.grabs - k0.grabs;
    const double wallMs = grabs ? double(k1.grabMicros - k0.grabMicros) / grabs / 1000.0 : 0;
    captureMs = grabs ? (cpu1 - cpu0) * 1000 / grabs : 0;
    std::printf("capture: %llu grabs, %.2f ms CPU and %.2f ms wall per grab\n", (unsigned long long)grabs,
                captureMs, wallMs);
  }

  // Active: the whole screen changes at 30 Hz.
  double activePct = 0;
  {
    bench::CaptureBenchEncoder encoder;
    auto stream = capturer.startCapture(c, &encoder);
    QThread::msleep(500);
    const double cpu0 = processCpuSeconds(), t0 = nowSeconds();
    const CaptureCounters k0 = stream->counters();
    const qint64 frames0 = encoder.frames();
    const long faults0 = minorFaults();
    double next = t0;
    while (nowSeconds() - t0 < activeSeconds) {
      xvfb.scramble(rng);
      next += 1.0 / 30;
      const double wait = next - nowSeconds();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    const double cpu1 = processCpuSeconds(), t1 = nowSeconds();
    const CaptureCounters k1 = stream->counters();
    const qint64 frames = encoder.frames() - frames0;
    const long faults = minorFaults() - faults0;
    activePct = 100.0 * (cpu1 - cpu0) / (t1 - t0);
    const quint64 grabs = k1.grabs - k0.grabs;
    std::printf(
        "active: %llu grabs in %.1f s (%.1f/s), %llu dropped, %lld encoded (%.1f/s), %.0f kbit/s, "
        "%.1f page faults per frame\n",
        (unsigned long long)grabs, t1 - t0, grabs / (t1 - t0), (unsigned long long)(k1.dropped - k0.dropped),
        (long long)frames, frames / (t1 - t0), encoder.bytes() * 8 / 1000.0 / (t1 - t0),
        frames ? double(faults) / double(frames) : 0.0);
  }

  // Static: nothing changes on screen.
  double staticPct = 0;
  {
    bench::CaptureBenchEncoder encoder;
    auto stream = capturer.startCapture(c, &encoder);
    QThread::msleep(1500);
    const double cpu0 = processCpuSeconds(), t0 = nowSeconds();
    const CaptureCounters k0 = stream->counters();
    const quint64 b0 = encoder.bytes();
    QThread::sleep(staticSeconds);
    const double cpu1 = processCpuSeconds(), t1 = nowSeconds();
    const CaptureCounters k1 = stream->counters();
    staticPct = 100.0 * (cpu1 - cpu0) / (t1 - t0);
    std::printf("static: %llu grabs, %llu repeats in %.1f s, %.0f bytes/s encoded\n",
                (unsigned long long)(k1.grabs - k0.grabs), (unsigned long long)(k1.repeats - k0.repeats),
                t1 - t0, (encoder.bytes() - b0) / (t1 - t0));
  }

  std::printf("capture_1080p_ms=%.2f static_host_cpu_pct=%.2f active_1080p30_host_cpu_pct=%.1f\n", captureMs,
              staticPct, activePct);
  return 0;
}
