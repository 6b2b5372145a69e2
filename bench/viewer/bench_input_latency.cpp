// A pointer move from the viewer's input capture to the host's X display: the move is handed to
// the capture (with the frame tick that sends it), travels the input data channel on loopback, is
// injected with XTest by a real agent host on a private Xvfb, and is counted once the X server
// reports the pointer at the expected place. One move at a time, so each sample is one full trip.
#include "viewer_bench_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>

using namespace halvoren;

namespace {

// Where the X server has the pointer, asked over a connection of our own.
struct PointerObserver {
  explicit PointerObserver(const QString& display) : x(XOpenDisplay(display.toLocal8Bit().constData())) {}
  ~PointerObserver() {
    if (x) XCloseDisplay(x);
  }
  QPoint where() const {
    Window root, child;
    int rootX = -1, rootY = -1, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    return {rootX, rootY};
  }
  Display* x;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  test::AgentHostRig rig;
  if (!bench::startRig(rig)) return 1;
  PointerObserver observer(rig.display.displayName());
  if (!observer.x) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(rig.display.displayName()));
    return 1;
  }

  auto viewer = bench::openViewer(rig);
  viewer->start();
  if (!test::pumpUntil([&] {
        WebrtcSession* s = viewer->session();
        return viewer->view().phase == ViewerPhase::connected && s && s->inputChannel() &&
               s->inputChannel()->readyState() == rtc::DataChannelState::Open &&
               viewer->input().wantKeyCapture();
      })) {
    std::fprintf(stderr, "no connection (%s)\n", qPrintable(viewer->view().failure));
    return 1;
  }
  const int width = test::AgentHostRig::kScreenWidth;
  const int height = test::AgentHostRig::kScreenHeight;
  viewer->input().setVideoSize(width, height);
  const QSizeF view(width, height);
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    // A new place every time, so the arrival is unambiguous.
    const int x = 50 + (i * 37) % (width - 100);
    const int y = 50 + (i * 53) % (height - 100) + (i % 2);
    QElapsedTimer timer;
    timer.start();
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    viewer->input().mouseMove(move, view);
    viewer->input().frameDrawn();
    // Polled without waiting: the host injects on this thread, and an idle wait for the next
    // event would add its own delay to the sample.
    QPoint at;
    bool arrived = false;
    while (!arrived && timer.elapsed() < test::kHangLimitMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      at = observer.where();
      arrived = std::abs(at.x() - x) <= 1 && std::abs(at.y() - y) <= 1;
    }
    if (!arrived) {
      std::fprintf(stderr, "move %d to %d,%d never arrived (pointer at %d,%d)\n", i, x, y, at.x(), at.y());
      return 1;
    }
    samples.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  runSync(viewer->dispose(), test::kRigWatchdog);
  viewer.reset();
  std::printf("moves=%d load_average=%.2f max_ms=%.2f\n", count, bench::loadAverage(),
              *std::max_element(samples.begin(), samples.end()));
  std::printf("input_p50_ms=%.2f input_p95_ms=%.2f\n", bench::percentile(samples, 0.5),
              bench::percentile(samples, 0.95));
  return 0;
}
