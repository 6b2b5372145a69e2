// Cost of one injected event on a private Xvfb: pointer moves onto a bound monitor, key events,
// and typed characters (a mix of layout keys and characters that need a temporary keysym).
// Each figure is the wall time of a batch, including the final round trip that waits until the
// server has handled all of it, divided by the number of events.
#include "platform/linux/x11_input_injector.h"
#include "support/xvfb_display.h"
#include "utils/win_key_codes.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

using namespace halvoren;
using WallClock = std::chrono::steady_clock;

namespace {

template <class Fn>
double microsecondsPerEvent(X11InputInjector& injector, int events, Fn&& run) {
  injector.sync();
  const auto start = WallClock::now();
  run();
  injector.sync();
  const auto elapsed = std::chrono::duration<double, std::micro>(WallClock::now() - start).count();
  return elapsed / events;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::XvfbDisplay xvfb;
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
  const double moveUs = microsecondsPerEvent(*injector, kMoves, [&] {
    for (int i = 0; i < kMoves; ++i) injector->moveNormalized((i % 1000) / 1000.0, ((i * 7) % 1000) / 1000.0);
  });

  constexpr int kKeyPairs = 10000;
  const double keyUs = microsecondsPerEvent(*injector, 2 * kKeyPairs, [&] {
    for (int i = 0; i < kKeyPairs; ++i) {
      const int code = win_vk::KeyA + i % 26;
      injector->keyEvent(true, code);
      injector->keyEvent(false, code);
    }
  });

  const QString sample = QStringLiteral("Hello, world! é中😀 typed 123");
  const int chars = static_cast<int>(sample.toUcs4().size());
  constexpr int kTexts = 500;
  const double textUs = microsecondsPerEvent(*injector, kTexts * chars, [&] {
    for (int i = 0; i < kTexts; ++i)
      for (char32_t cp : sample.toUcs4()) injector->typeText(QString::fromUcs4(&cp, 1));
  });

  std::printf("moves: %d, key events: %d, characters: %d (one text message each)\n", kMoves, 2 * kKeyPairs,
              kTexts * chars);
  std::printf("inject_move_us=%.2f inject_key_us=%.2f inject_text_char_us=%.2f\n", moveUs, keyUs, textUs);
  return 0;
}
