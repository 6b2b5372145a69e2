// Cost of one injected event on a private Xvfb: pointer moves onto a bound monitor, key events,
// and typed characters (a mix of layout keys and characters that need a temporary keysym).
// Each figure is the wall time of a batch, including the final round trip that waits until the
// server has handled all of it, divided by the number of events.
#include "core/protocol/win_key_codes.h"
#include "platform/linux/x11_input_injector.h"
#include "support/xvfb_display.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <chrono>
#include <cstdio>

using namespace halvoren;
using WallClock = std::chrono::steady_clock;

namespace {

double cpuMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

struct Cost {
  double wallUs;    // per event, until the server has handled it
  double clientUs;  // per event, CPU of this process alone
};

template <class Fn>
Cost perEvent(X11InputInjector& injector, int events, Fn&& run) {
  injector.sync();
  const double cpuStart = cpuMicroseconds();
  const auto start = WallClock::now();
  run();
  injector.sync();
  const auto elapsed = std::chrono::duration<double, std::micro>(WallClock::now() - start).count();
  return Cost{elapsed / events, (cpuMicroseconds() - cpuStart) / events};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  test::XvfbDisplay xvfb;
  if (!xvfb.start(3360, 1080) || !xvfb.addMonitor(QStringLiteral("left"), 0, 0, 1920, 1080, true) ||
      !xvfb.addMonitor(QStringLiteral("right"), 1920, 0, 1440, 900)) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(xvfb.error()));
    return 1;
  }
  auto injector = X11InputInjector::open(xvfb.displayName());
  if (!injector) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(xvfb.displayName()));
    return 1;
  }
  injector->bindCapture(CaptureBinding{
      {QStringLiteral("screen:0:0"), QStringLiteral("screen:1:0")}, QStringLiteral("screen:1:0"), 1440, 900});

  constexpr int kMoves = 20000;
  const Cost move = perEvent(*injector, kMoves, [&] {
    for (int i = 0; i < kMoves; ++i) injector->moveNormalized((i % 1000) / 1000.0, ((i * 7) % 1000) / 1000.0);
  });

  constexpr int kKeyPairs = 10000;
  const Cost key = perEvent(*injector, 2 * kKeyPairs, [&] {
    for (int i = 0; i < kKeyPairs; ++i) {
      const int code = win_vk::KeyA + i % 26;
      injector->keyEvent(true, code);
      injector->keyEvent(false, code);
    }
  });

  const QString sample = QStringLiteral("Hello, world! é中😀 typed 123");
  const int chars = static_cast<int>(sample.toUcs4().size());
  constexpr int kTexts = 500;
  const Cost text = perEvent(*injector, kTexts * chars, [&] {
    for (int i = 0; i < kTexts; ++i)
      for (char32_t cp : sample.toUcs4()) injector->typeText(QString::fromUcs4(&cp, 1));
  });

  std::printf("moves: %d, key events: %d, characters: %d (one text message each)\n", kMoves, 2 * kKeyPairs,
              kTexts * chars);
  std::printf("client cpu only: move_us=%.2f key_us=%.2f text_char_us=%.2f\n", move.clientUs, key.clientUs,
              text.clientUs);
  std::printf("inject_move_us=%.2f inject_key_us=%.2f inject_text_char_us=%.2f\n", move.wallUs, key.wallUs,
              text.wallUs);
  return 0;
}
