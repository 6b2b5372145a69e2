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
    QElapsedTimer timer;
    // Where a slow connection spent its time: each step of both ends, in ms from the start.
    QStringList trace;
    auto mark = [&](const QString& what) {
      trace << QStringLiteral("%1@%2").arg(what).arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1);
    };
    QObject::connect(viewer.get(), &ViewerConnection::sessionChanged, [&](WebrtcSession* session) {
      if (!session) return;
      mark(QStringLiteral("viewer_session"));
      QObject::connect(session, &WebrtcSession::statusEvents, viewer.get(),
                       [&](const SessionStatus& status) { mark(QStringLiteral("viewer_") + status.text()); });
      QObject::connect(&session->remoteRenderer(), &rtc::VideoRenderer::frameReady, viewer.get(),
                       [&decoded, &mark, session] {
                         const bool was = decoded;
                         decoded = decoded || session->remoteRenderer().takeFrame().has_value();
                         if (decoded && !was) mark(QStringLiteral("picture"));
                       });
    });
    QObject::connect(viewer.get(), &ViewerConnection::changed,
                     [&, last = std::optional<ViewerPhase>()]() mutable {
                       if (last == viewer->view().phase) return;
                       last = viewer->view().phase;
                       mark(QStringLiteral("viewer_phase_%1").arg(int(*last)));
                     });
    const QMetaObject::Connection hostSteps =
        QObject::connect(rig.host.get(), &AgentHost::stateChanged, viewer.get(),
                         [&, last = std::optional<AgentHostPhase>()](const AgentHostState& state) mutable {
                           if (last == state.phase) return;
                           last = state.phase;
                           mark(QStringLiteral("host_phase_%1").arg(int(state.phase)));
                         });
    timer.start();
    viewer->start();
    if (!test::pumpUntil([&] { return decoded || viewer->view().failed; }, 30000) || !decoded) {
      std::fprintf(stderr, "run %d: no picture (%s)\n", i, qPrintable(viewer->view().failure));
      return 1;
    }
    samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    QObject::disconnect(hostSteps);
    if (samples.back() > 1000) std::fprintf(stderr, "run %d slow: %s\n", i, qPrintable(trace.join(' ')));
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
