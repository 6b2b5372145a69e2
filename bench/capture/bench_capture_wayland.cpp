// Host-side cost of screen capture on a headless GNOME Wayland session (a 1920×1080 virtual
// monitor, software rendering), capture feeding a real H.264 encoder as when sharing. The
// compositor renders every picture it streams, which on a machine without a GPU costs far more
// than our side, so its CPU is reported apart from ours:
//   capture_1080p_ms_wayland          our CPU (this process) per 1080p picture received and
//                                     converted, without encoding
//   compositor_1080p_ms_wayland       the compositor's CPU per delivered picture
//   fps_wayland                       pictures delivered per second while a client animates the
//                                     whole screen at 30 Hz (the stream is asked for 30)
//   static_host_cpu_pct_wayland       our CPU while the screen stays still
//   active_1080p30_host_cpu_pct_wayland  our CPU while the whole screen changes
// Usage: bench_capture_wayland [static_seconds=30] [active_seconds=15]
#include "capture_bench_encoder.h"

#include "headless_gnome_stack.h"
#include "platform/linux/malloc_arenas.h"
#include "platform/linux/mutter_remote_desktop_session.h"
#include "platform/linux/remote_desktop_capturer.h"
#include "rtc/gst/h264_encode_branch.h"
#include "support/event_pump.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

using namespace halvoren;
using bench::nowSeconds;
using bench::otherCpuSeconds;
using bench::processCpuSeconds;

namespace {}  // namespace

int main(int argc, char** argv) {
  applyHostMemorySettings();
  QCoreApplication app(argc, argv);
  gst_init(&argc, &argv);
  const int staticSeconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int activeSeconds = argc > 2 ? std::atoi(argv[2]) : 15;

  test::HeadlessGnomeStack stack({QSize(1920, 1080)});
  if (!stack.ok()) {
    std::fprintf(stderr, "the headless session did not start: %s\n", qPrintable(stack.error()));
    return 1;
  }
  const qint64 compositor = stack.pidOf(QStringLiteral("mutter"));
  QString error;
  auto session = MutterRemoteDesktopSession::open(MutterCursorMode::hidden, &error);
  if (!session) {
    std::fprintf(stderr, "no remote-desktop session: %s\n", qPrintable(error));
    return 1;
  }
  RemoteDesktopCapturer capturer(session);
  CaptureConstraints c;
  c.maxWidth = 1920;
  c.maxHeight = 1080;
  c.frameRate = 30;
  c.idleRepeatMs = 1000;

  // Static first, before any client draws.
  double staticPct = 0;
  {
    bench::CaptureBenchEncoder encoder;
    auto stream = capturer.startCapture(c, &encoder);
    test::pumpUntil([&] { return stream->counters().grabs > 0; });
    QThread::msleep(1500);
    const double cpu0 = processCpuSeconds(), t0 = nowSeconds();
    const CaptureCounters k0 = stream->counters();
    QThread::sleep(staticSeconds);
    const double cpu1 = processCpuSeconds(), t1 = nowSeconds();
    const CaptureCounters k1 = stream->counters();
    staticPct = 100.0 * (cpu1 - cpu0) / (t1 - t0);
    std::printf("static: %llu pictures, %llu repeats in %.1f s\n", (unsigned long long)(k1.grabs - k0.grabs),
                (unsigned long long)(k1.repeats - k0.repeats), t1 - t0);
  }

  // Active: a full-screen client whose every pixel changes 30 times a second.
  QProcess client;
  client.setProcessEnvironment(stack.clientEnvironment());
  client.start(QStringLiteral("gst-launch-1.0"),
               {"-q", "videotestsrc", "pattern=snow", "!",
                "video/x-raw,width=1920,height=1080,framerate=30/1", "!", "waylandsink", "fullscreen=true"});
  if (!client.waitForStarted(5000)) {
    std::fprintf(stderr, "the animating client did not start\n");
    return 1;
  }
  QThread::sleep(3);  // the client's window maps and goes full screen
  // Capture alone (into a sink that drops the pictures), then capture with the encoder.
  double captureMs = 0, compositorMs = 0, fps = 0, activePct = 0;
  {
    struct : CaptureFrameSink {
      void deliverFrame(const CapturedFrame&) override {}
    } discard;
    auto stream = capturer.startCapture(c, &discard);
    QThread::msleep(500);
    const double cpu0 = processCpuSeconds(), comp0 = otherCpuSeconds(compositor), t0 = nowSeconds();
    const CaptureCounters k0 = stream->counters();
    QThread::sleep(activeSeconds);
    const double cpu1 = processCpuSeconds(), comp1 = otherCpuSeconds(compositor), t1 = nowSeconds();
    const CaptureCounters k1 = stream->counters();
    const quint64 pictures = k1.grabs - k0.grabs;
    fps = pictures / (t1 - t0);
    captureMs = pictures ? (cpu1 - cpu0) * 1000 / pictures : 0;
    compositorMs = pictures ? (comp1 - comp0) * 1000 / pictures : 0;
    std::printf(
        "capture: %llu pictures in %.1f s (%.1f/s), %.2f ms CPU and %.2f ms wall per picture, "
        "compositor %.0f %% CPU\n",
        (unsigned long long)pictures, t1 - t0, fps, captureMs,
        pictures ? double(k1.grabMicros - k0.grabMicros) / pictures / 1000.0 : 0.0,
        100.0 * (comp1 - comp0) / (t1 - t0));
  }
  {
    bench::CaptureBenchEncoder encoder;
    auto stream = capturer.startCapture(c, &encoder);
    QThread::msleep(500);
    const double cpu0 = processCpuSeconds(), t0 = nowSeconds();
    const CaptureCounters k0 = stream->counters();
    const qint64 frames0 = encoder.frames();
    QThread::sleep(activeSeconds);
    const double cpu1 = processCpuSeconds(), t1 = nowSeconds();
    const CaptureCounters k1 = stream->counters();
    activePct = 100.0 * (cpu1 - cpu0) / (t1 - t0);
    std::printf("active: %llu pictures in %.1f s, %llu dropped, %lld encoded\n",
                (unsigned long long)(k1.grabs - k0.grabs), t1 - t0,
                (unsigned long long)(k1.dropped - k0.dropped), (long long)(encoder.frames() - frames0));
  }
  client.kill();
  client.waitForFinished();

  std::printf(
      "capture_1080p_ms_wayland=%.2f compositor_1080p_ms_wayland=%.1f fps_wayland=%.1f "
      "static_host_cpu_pct_wayland=%.2f active_1080p30_host_cpu_pct_wayland=%.1f\n",
      captureMs, compositorMs, fps, staticPct, activePct);
  return 0;
}
