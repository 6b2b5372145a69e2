// Glass to glass through the application as a person runs it: `halvoren --agent` shares one X
// display, the application window on a second display (with a window manager) is opened on it by
// `halvoren --connect CODE --fullscreen`, handed to the running window as a shortcut or script
// would. A probe window covering the host's screen changes colour at random 150-250 ms gaps; the
// viewer display's centre pixel is read every 0.5 ms until it shows the new colour. Runs at the
// "low" and "mid" presets on a still screen, and at "mid" beside a busy 30 fps area. Every 10th
// change is held for 2 s and the viewer's whole screen is checked for it then.
//
//   bench_window_g2g [CHANGES]   (default 120 per run; inside scripts/hermetic scripts/test-env)
#include "core/async/run_sync.h"
#include "support/cloud_account.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/program_run.h"
#include "support/x_windows.h"
#include "support/xvfb_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>
#include <vector>
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace halvoren;
using namespace halvoren::test;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const QString kEmail = QStringLiteral("glass@example.com");
const QString kAccountPassword = QStringLiteral("glass-pass-1");
// Saturated colours far apart, so that a codec's rounding never makes one look like another.
constexpr unsigned long kPalette[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                                      0xff00ff, 0x00ffff, 0xffffff, 0x202020};
// The busy area: the lower right quarter, clear of the centre the probe is read at.
constexpr int kBusyX = 1100, kBusyY = 620, kBusyW = 800, kBusyH = 440;

double nowMs() {
  using namespace std::chrono;
  return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

bool near(unsigned long pixel, unsigned long colour) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((pixel >> shift) & 0xff) - int((colour >> shift) & 0xff)) > 48) return false;
  return true;
}

// A stretch of time the figures need (the start of a session settling), not a wait for a state.
void pumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void failAndExit(const char* what, const QString& detail = {}) {
  std::fprintf(stderr, "bench_window_g2g: %s %s\n", what, qPrintable(detail));
  std::exit(1);
}

// A window of the host's display, on top of everything there (the display has no window manager).
class XWindow {
 public:
  XWindow(const QString& display, int x, int y, int width, int height) {
    _display = XOpenDisplay(display.toUtf8().constData());
    if (!_display) failAndExit("cannot open", display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = kPalette[0];
    _window = XCreateWindow(_display, DefaultRootWindow(_display), x, y, unsigned(width), unsigned(height), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                            &attributes);
    _gc = XCreateGC(_display, _window, 0, nullptr);
    XMapRaised(_display, _window);
    XSync(_display, False);
  }
  ~XWindow() {
    XFreeGC(_display, _gc);
    XDestroyWindow(_display, _window);
    XCloseDisplay(_display);
  }
  // The whole window in one colour; returns once the server has it.
  void paint(unsigned long colour) {
    XSetWindowBackground(_display, _window, colour);
    XClearWindow(_display, _window);
    XSync(_display, False);
  }
  // Blocks of random colours, as video or a scrolling page changes a screen.
  void scramble(std::mt19937& random, int width, int height) {
    constexpr int block = 40;
    for (int y = 0; y < height; y += block)
      for (int x = 0; x < width; x += block) {
        XSetForeground(_display, _gc, random() & 0xffffff);
        XFillRectangle(_display, _window, _gc, x, y, block, block);
      }
    XSync(_display, False);
  }

 private:
  Display* _display = nullptr;
  Window _window = 0;
  GC _gc = nullptr;
};

// Reads the viewer display's pixels.
class ScreenReader {
 public:
  explicit ScreenReader(const QString& display) : _display(XOpenDisplay(display.toUtf8().constData())) {
    if (!_display) failAndExit("cannot open", display);
  }
  ~ScreenReader() { XCloseDisplay(_display); }
  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(_display, DefaultRootWindow(_display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }
  // Waits (polling every 0.5 ms) for the centre to show `colour`; the time it did, or none by `untilMs`.
  std::optional<double> waitFor(unsigned long colour, double untilMs) {
    while (nowMs() < untilMs) {
      if (near(pixel(kWidth / 2, kHeight / 2), colour)) return nowMs();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::nullopt;
  }
  // Whether a grid over the whole screen (the busy area aside) shows `colour`.
  bool wholeScreenIs(unsigned long colour) {
    for (int gy = 1; gy < 6; ++gy)
      for (int gx = 1; gx < 8; ++gx) {
        const int x = kWidth * gx / 8, y = kHeight * gy / 6;
        if (!near(pixel(x, y), colour)) return false;
      }
    return true;
  }

 private:
  Display* _display;
};

// A profile of its own for each process, as two people's machines have.
QProcessEnvironment profileEnvironment(const QTemporaryDir& home, XvfbDisplay& display,
                                       const QString& cloud) {
  QProcessEnvironment env = display.environment();
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("XDG_CACHE_HOME", home.filePath("cache"));
  env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
  QDir().mkpath(home.filePath("runtime"));
  QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // No Secret Service: the sign-in goes to the private file in the profile.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
  env.insert("HALVOREN_API_BASE", cloud);
  env.insert("HALVOREN_WEB_BASE", cloud);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("HALVOREN_DEVICE_PASSWORD");
  env.insert("HALVOREN_PASSWORD", kAccountPassword);
  return env;
}

struct Figures {
  std::vector<double> latencies;
  int missed = 0;
  int stillWrong = 0;
  int held = 0;
};

// `changes` colour changes at random 150-250 ms gaps; every 10th is held for 2 s.
Figures measure(XWindow& probe, ScreenReader& viewer, int changes, std::mt19937& random) {
  Figures figures;
  size_t colour = 0;
  for (int i = 0; i < changes; ++i) {
    colour = (colour + 1 + random() % (std::size(kPalette) - 1)) % std::size(kPalette);
    const bool hold = i % 10 == 9;
    probe.paint(kPalette[colour]);
    const double painted = nowMs();
    const double gapEnd = painted + (hold ? 2000 : 150 + double(random() % 101));
    if (const std::optional<double> shown = viewer.waitFor(kPalette[colour], gapEnd))
      figures.latencies.push_back(*shown - painted);
    else
      ++figures.missed;
    while (nowMs() < gapEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (hold) {
      ++figures.held;
      figures.stillWrong += !viewer.wholeScreenIs(kPalette[colour]);
    }
  }
  return figures;
}

struct Round {
  Figures sparse;
  std::optional<Figures> busy;
  double connectMs = -1;
};

Round runPreset(const QString& preset, bool withBusy, int changes, CloudServiceProcess& cloud,
                XvfbDisplay& hostX, XvfbDisplay& viewerX, const QTemporaryDir& hostHome,
                const QTemporaryDir& viewerHome, std::mt19937& random) {
  {
    QSettings prefs(hostHome.filePath("config/halvoren/preferences.ini"), QSettings::IniFormat);
    prefs.setValue("halvoren_share_quality", preset);
  }
  XWindow probe(hostX.displayName(), 0, 0, kWidth, kHeight);
  ScreenReader viewer(viewerX.displayName());

  ProgramRun host;
  host.start(profileEnvironment(hostHome, hostX, cloud.baseUrl()),
             {"--agent", "--no-lan", "--no-public-stun", "--email", kEmail});
  if (!host.waitFor(ProgramRun::identityLine())) failAndExit("the host did not come online", host.err);
  const QRegularExpressionMatch identity = ProgramRun::identityLine().match(host.out);

  // The window runs first, as it would on a desktop; the connection is handed to it.
  ProgramRun window;
  window.start(profileEnvironment(viewerHome, viewerX, cloud.baseUrl()), {});
  if (!pumpUntil([&] {
        for (const WindowBox& box : visibleWindows(viewerX, window.process.processId()))
          if (box.width >= 900) return true;
        return false;
      }))
    failAndExit("the window did not appear", window.err);

  Round round;
  probe.paint(kPalette[0]);
  // A person clicks some time after the window came up, not the moment it did.
  pumpFor(2000);
  QProcessEnvironment connectEnv = profileEnvironment(viewerHome, viewerX, cloud.baseUrl());
  connectEnv.insert("HALVOREN_DEVICE_PASSWORD", identity.captured(2));
  ProgramRun launch;
  const double launched = nowMs();
  launch.start(connectEnv, {"--connect", identity.captured(1), "--fullscreen"});
  double shown = -1;
  // Where the time went: the hand-over to the running window, its new tab, the first picture.
  double handedOver = -1, tabOpened = -1;
  if (!pumpUntil(
          [&] {
            window.read();
            if (handedOver < 0 && launch.process.state() == QProcess::NotRunning) handedOver = nowMs();
            if (tabOpened < 0 && window.err.contains(QStringLiteral("[desk] opened tab")))
              tabOpened = nowMs();
            if (near(viewer.pixel(kWidth / 2, kHeight / 2), kPalette[0])) shown = nowMs();
            return shown > 0;
          },
          30000))
    failAndExit("no picture in the window", window.err);
  std::fprintf(stderr, "%s: hand-over done at %.0f ms, tab opened at %.0f ms, picture at %.0f ms\n",
               qPrintable(preset), handedOver < 0 ? -1 : handedOver - launched,
               tabOpened < 0 ? -1 : tabOpened - launched, shown - launched);
  round.connectMs = shown - launched;
  launch.finish(false, 10000);
  // The first seconds of a session settle its rate and size.
  pumpFor(2000);

  round.sparse = measure(probe, viewer, changes, random);
  if (withBusy) {
    std::atomic<bool> busy{true};
    std::thread painter([&] {
      XWindow area(hostX.displayName(), kBusyX, kBusyY, kBusyW, kBusyH);
      std::mt19937 own(7);
      double next = nowMs();
      while (busy.load()) {
        area.scramble(own, kBusyW, kBusyH);
        next += 1000.0 / 30;
        while (nowMs() < next) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    pumpFor(1000);
    round.busy = measure(probe, viewer, changes, random);
    busy = false;
    painter.join();
  }
  window.finish(true, 15000);
  host.finish(true, 15000);
  std::fprintf(
      stderr,
      "%s: connect %.0f ms, sparse p50 %.1f p95 %.1f ms (%zu shown, %d missed, %d/%d wrong after 2 s)\n",
      qPrintable(preset), round.connectMs, percentile(round.sparse.latencies, 0.5),
      percentile(round.sparse.latencies, 0.95), round.sparse.latencies.size(), round.sparse.missed,
      round.sparse.stillWrong, round.sparse.held);
  if (round.busy)
    std::fprintf(stderr, "%s busy: p50 %.1f p95 %.1f ms (%zu shown, %d missed)\n", qPrintable(preset),
                 percentile(round.busy->latencies, 0.5), percentile(round.busy->latencies, 0.95),
                 round.busy->latencies.size(), round.busy->missed);
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int changes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
  QTemporaryDir cloudData, hostHome, viewerHome;
  CloudServiceProcess cloud(cloudData.path());
  if (!cloud.start()) failAndExit("the cloud did not start", cloud.output());
  {
    CloudAccount account(cloud.baseUrl());
    runSync(account.auth->registerAccount(kEmail, kAccountPassword), Ms(15000));
  }
  XvfbDisplay hostX, viewerX;
  if (!hostX.start(kWidth, kHeight)) failAndExit("no host display", hostX.error());
  if (!viewerX.start(kWidth, kHeight)) failAndExit("no viewer display", viewerX.error());
  WindowManager manager(viewerX);
  if (!manager.start()) failAndExit("openbox did not start");
  // The window's profile is signed in the way a first run from a terminal does it.
  {
    ProgramRun signIn;
    signIn.start(profileEnvironment(viewerHome, viewerX, cloud.baseUrl()),
                 {"--agent", "--no-lan", "--email", kEmail});
    if (!signIn.waitFor(ProgramRun::identityLine()))
      failAndExit("the window's profile did not sign in", signIn.err);
    signIn.finish(true, 15000);
  }
  std::mt19937 random(20270104);
  const Round low = runPreset("low", false, changes, cloud, hostX, viewerX, hostHome, viewerHome, random);
  const Round mid = runPreset("mid", true, changes, cloud, hostX, viewerX, hostHome, viewerHome, random);
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf(
      "changes_per_run=%d load_average=%.2f connect_click_mid_ms=%.0f g2g_sparse_mid_p95_ms=%.1f "
      "g2g_busy_mid_p95_ms=%.1f\n",
      changes, load[0], mid.connectMs, percentile(mid.sparse.latencies, 0.95),
      percentile(mid.busy->latencies, 0.95));
  std::printf(
      "g2g_sparse_low_p50_ms=%.1f g2g_sparse_low_p95_ms=%.1f g2g_sparse_mid_p50_ms=%.1f "
      "g2g_busy_mid_p50_ms=%.1f still_wrong_after_2s=%d connect_click_ms=%.0f\n",
      percentile(low.sparse.latencies, 0.5), percentile(low.sparse.latencies, 0.95),
      percentile(mid.sparse.latencies, 0.5), percentile(mid.busy->latencies, 0.5),
      low.sparse.stillWrong + mid.sparse.stillWrong, low.connectMs);
  return 0;
}
