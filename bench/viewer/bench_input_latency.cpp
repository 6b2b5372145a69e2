// A pointer move from the viewer's input capture to the host's X display: the move is handed to
// the capture (with the frame tick that sends it), travels the input data channel on loopback, is
// injected with XTest on a private Xvfb, and is counted once the X server reports the pointer at
// the expected place. One move at a time, so each sample is one full trip.
#include "platform/linux/x11_input_injector.h"
#include "support/xvfb_display.h"
#include "viewer_bench_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>

using namespace halvoren;

namespace {

// The host's injector as the session's input sink; after each move the server is asked where the
// pointer is, so a sample ends only when the move has taken effect on the display.
class ObservedXTestSink : public InputSink {
 public:
  ObservedXTestSink(X11InputInjector& injector, Display* observer)
      : _injector(injector), _observer(observer) {}

  void moveNormalized(double x, double y) override {
    _injector.moveNormalized(x, y);
    _injector.sync();
    Window root, child;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(_observer, DefaultRootWindow(_observer), &root, &child, &rootX, &rootY, &winX, &winY,
                  &mask);
    lastX = rootX;
    lastY = rootY;
    ++moves;
  }
  void mouseButton(const QString& action, const QString& button) override {
    _injector.mouseButton(action, button);
  }
  void mouseWheel(int delta, bool horizontal) override { _injector.mouseWheel(delta, horizontal); }
  void keyEvent(bool down, int keyCode) override { _injector.keyEvent(down, keyCode); }
  void typeText(const QString& text) override { _injector.typeText(text); }
  void bindCaptureScreen(const QStringList&, const std::optional<QString>&, std::optional<int>,
                         std::optional<int>) override {}
  void clearCaptureBinding() override { _injector.clearCaptureBinding(); }

  int lastX = -1;
  int lastY = -1;
  int moves = 0;

 private:
  X11InputInjector& _injector;
  Display* _observer;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  test::XvfbDisplay xvfb;
  if (!xvfb.start(1920, 1080) || !xvfb.addMonitor(QStringLiteral("only"), 0, 0, 1920, 1080, true)) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(xvfb.error()));
    return 1;
  }
  auto injector = X11InputInjector::open(xvfb.displayName());
  Display* observer = XOpenDisplay(xvfb.displayName().toLocal8Bit().constData());
  if (!injector || !observer) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(xvfb.displayName()));
    return 1;
  }
  ObservedXTestSink sink(*injector, observer);

  bench::ViewerBenchRig rig;
  if (!rig.start(&sink)) return 1;
  auto viewer = rig.open();
  viewer->start();
  if (!test::pumpUntil([&] {
        WebrtcSession* s = viewer->session();
        return viewer->view().status == QStringLiteral("已连接") && s && s->inputChannel() &&
               s->inputChannel()->readyState() == rtc::DataChannelState::Open &&
               viewer->input().wantKeyCapture();
      })) {
    std::fprintf(stderr, "no connection (%s)\n", qPrintable(viewer->view().status));
    return 1;
  }
  viewer->input().setVideoSize(1920, 1080);
  const QSizeF view(1920, 1080);
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    // A new place every time, so the arrival is unambiguous.
    const int x = 100 + (i * 37) % 1700;
    const int y = 100 + (i * 53) % 880 + (i % 2);
    const int before = sink.moves;
    QElapsedTimer timer;
    timer.start();
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    viewer->input().mouseMove(move, view);
    viewer->input().frameDrawn();
    if (!test::pumpUntil(
            [&] {
              return sink.moves > before && std::abs(sink.lastX - x) <= 1 && std::abs(sink.lastY - y) <= 1;
            },
            10000)) {
      std::fprintf(stderr, "move %d to %d,%d never arrived (pointer at %d,%d)\n", i, x, y, sink.lastX,
                   sink.lastY);
      return 1;
    }
    samples.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  runSync(viewer->dispose(), test::kHostWatchdog);
  viewer.reset();
  XCloseDisplay(observer);
  std::printf("moves=%d load_average=%.2f max_ms=%.2f\n", count, bench::loadAverage(),
              *std::max_element(samples.begin(), samples.end()));
  std::printf("input_p50_ms=%.2f input_p95_ms=%.2f\n", bench::percentile(samples, 0.5),
              bench::percentile(samples, 0.95));
  return 0;
}
