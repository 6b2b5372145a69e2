// Viewer start to first decoded picture: a fresh viewer connection (signalling, session start,
// peer session, offer and answer, ICE on loopback, first H.264 picture decoded) to a host that is
// already online, repeated; the host (a real agent host capturing a private X server) stays online
// between connections.
#include "viewer_bench_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>

using namespace halvoren;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  test::AgentHostRig rig;
  if (!bench::startRig(rig)) return 1;
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    auto viewer = bench::openViewer(rig);
    bool decoded = false;
    QObject::connect(viewer.get(), &ViewerConnection::sessionChanged, [&](WebrtcSession* session) {
      if (!session) return;
      QObject::connect(
          &session->remoteRenderer(), &rtc::VideoRenderer::frameReady, viewer.get(),
          [&decoded, session] { decoded = decoded || session->remoteRenderer().takeFrame().has_value(); });
    });
    QElapsedTimer timer;
    timer.start();
    viewer->start();
    if (!test::pumpUntil([&] { return decoded || viewer->view().failed; }, 30000) || !decoded) {
      std::fprintf(stderr, "run %d: no picture (%s)\n", i, qPrintable(viewer->view().failure));
      return 1;
    }
    samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    runSync(viewer->dispose(), test::kRigWatchdog);
    viewer.reset();
    // Let the host finish the old session before the next ring.
    test::pumpUntil([&] { return rig.host->state().phase == AgentHostPhase::reachable; });
  }
  std::printf("connections=%d load_average=%.2f min_ms=%.1f max_ms=%.1f\n", runs, bench::loadAverage(),
              *std::min_element(samples.begin(), samples.end()),
              *std::max_element(samples.begin(), samples.end()));
  std::printf("connect_p50_ms=%.1f connect_p95_ms=%.1f\n", bench::percentile(samples, 0.5),
              bench::percentile(samples, 0.95));
  return 0;
}
