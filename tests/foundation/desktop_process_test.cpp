// The desktop application as a person runs it: a real X server with a window manager (openbox)
// and a tray host (trayer), the real halvoren process on a fresh profile, a local cloud. Quitting
// from the tray menu and by signal, a second launch, and one host per profile against
// `halvoren --agent`. Every press goes through the X server, found from the windows' own
// geometry.
#include "core/async/run_sync.h"
#include "support/cloud_account.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/lan_port_lock.h"
#include "support/program_run.h"
#include "support/x_windows.h"
#include "support/xvfb_display.h"
#include "wording/host_lock_wording.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace halvoren::test {
namespace {

const QString kEmail = QStringLiteral("desk@example.com");
const QString kPassword = QStringLiteral("desk-pass-1");
// The host's machine-readable line once it is online (every program a test starts prints them).
const QString kHostOnline = QStringLiteral("state=reachable code=reachable");
constexpr Ms kCloudLimit{15000};
// The tray host's panel along the top of the screen.
constexpr int kTrayHeight = 32;

// One halvoren process and everything it printed.
struct AppRun {
  std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
  QString output;

  qint64 pid() const { return process->processId(); }
  bool running() const { return process->state() != QProcess::NotRunning; }
  QString read() {
    output += QString::fromUtf8(process->readAll());
    return output;
  }
  // The exit code of a normal exit; -1 for a crash or a process still running.
  int exitCode() const {
    if (running() || process->exitStatus() != QProcess::NormalExit) return -1;
    return process->exitCode();
  }
};

class DesktopProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.start(1920, 1080)) << x.error().toStdString();
    ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
    CloudAccount account(cloud.baseUrl());
    runSync(account.auth->registerAccount(kEmail, kPassword), kCloudLimit);
    ASSERT_TRUE(QDir().mkpath(runtimeDir()));
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    startHelper(windowManager, QStringLiteral("openbox"), {});
    ASSERT_TRUE(pumpUntil([&] {
      return x
          .run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
          .contains(QStringLiteral("window id"));
    })) << "openbox did not come up";
  }

  void TearDown() override {
    for (AppRun* run : started)
      if (run->running()) {
        run->process->kill();
        run->process->waitForFinished(5000);
      }
    for (QProcess* helper : {&trayHost, &windowManager})
      if (helper->state() != QProcess::NotRunning) {
        helper->terminate();
        helper->waitForFinished(5000);
      }
  }

  QString runtimeDir() const { return home.filePath(QStringLiteral("runtime")); }
  QString profileDir() const { return home.filePath(QStringLiteral("config/halvoren")); }

  void startHelper(QProcess& helper, const QString& program, const QStringList& args) {
    helper.setProcessEnvironment(x.environment());
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.setStandardOutputFile(QProcess::nullDevice());
    helper.start(program, args);
    ASSERT_TRUE(helper.waitForStarted())
        << program.toStdString() << " is not installed (scripts/install-deps)";
  }

  void startTrayHost() {
    startHelper(trayHost, QStringLiteral("trayer"),
                {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                 "--heighttype", "pixel", "--height", "32"});
    ASSERT_TRUE(pumpUntil([&] { return !x.run("xdotool", {"search", "--class", "trayer"}).isEmpty(); }));
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = x.environment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", runtimeDir());
    // No Secret Service: the credentials go to the private file in the throw-away home.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    env.insert("HALVOREN_API_BASE", cloud.baseUrl());
    env.insert("HALVOREN_WEB_BASE", cloud.baseUrl());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("HALVOREN_PASSWORD");
    // Freed memory is filled, so that code the sanitizer does not instrument (the toolkit's)
    // fails loudly when it touches an object after it was freed, instead of reading the old
    // contents out of the quarantine.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":max_free_fill_size=65536:free_fill_byte=190");
    return env;
  }

  AppRun& start(const QStringList& args, const QString& password = {}) {
    runs.push_back(std::make_unique<AppRun>());
    AppRun& run = *runs.back();
    started.push_back(&run);
    QProcessEnvironment env = environment();
    if (!password.isEmpty()) env.insert("HALVOREN_PASSWORD", password);
    run.process->setProcessEnvironment(env);
    run.process->setProcessChannelMode(QProcess::MergedChannels);
    run.process->start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"), args);
    EXPECT_TRUE(run.process->waitForStarted());
    run.process->closeWriteChannel();
    return run;
  }
  AppRun& startDesktop() { return start({}); }
  AppRun& startAgent(const QStringList& extra = {}, const QString& password = {}) {
    // Cloud only: nothing onto the network.
    return start(QStringList{"--agent", "--no-lan"} + extra, password);
  }

  bool waitForExit(AppRun& run) {
    return pumpUntil([&] {
      run.read();
      return !run.running();
    });
  }
  bool waitForLine(AppRun& run, const QString& line) {
    return pumpUntil([&] { return run.read().split('\n').contains(line) || !run.running(); }) &&
           run.output.split('\n').contains(line);
  }

  // The first run signs the profile in (as `halvoren --agent --email` does), then stops. A window
  // of a signed-in profile serves LAN viewers on the fixed port, so the test holds the port from
  // here until TearDown has stopped its windows.
  void signIn() {
    if (!lanPort) lanPort.emplace();
    ASSERT_TRUE(lanPort->locked());
    AppRun& agent = startAgent({"--email", kEmail}, kPassword);
    ASSERT_TRUE(waitForLine(agent, kHostOnline)) << agent.output.toStdString();
    ::kill(static_cast<pid_t>(agent.pid()), SIGTERM);
    ASSERT_TRUE(waitForExit(agent));
    ASSERT_EQ(agent.exitCode(), 0) << agent.output.toStdString();
  }

  // Whether the cloud lists a device of the account as online.
  bool cloudSeesOnline() {
    if (!viewer) {
      viewer = std::make_unique<CloudAccount>(cloud.baseUrl());
      runSync(viewer->auth->login(kEmail, kPassword), kCloudLimit);
    }
    const QJsonValue reply = runSync(viewer->client->get(QStringLiteral("/api/v1/devices")), kCloudLimit);
    for (const QJsonValue& d : reply.toObject().value(QStringLiteral("devices")).toArray())
      if (d.toObject().value(QStringLiteral("online")).toBool()) return true;
    return false;
  }

  // The process's mapped windows, as the X server places them.
  QList<WindowBox> visibleWindows(const AppRun& run) { return test::visibleWindows(x, run.pid()); }

  // The main window: the process's mapped window of the main window's size (it is never
  // narrower than 960 pixels; the tray icon and a notice are far smaller).
  std::optional<WindowBox> mainWindow(const AppRun& run) {
    for (const WindowBox& box : visibleWindows(run))
      if (box.width >= 900) return box;
    return std::nullopt;
  }

  bool hidden(const QString& id) {
    return x.run("xprop", {"-id", id, "_NET_WM_STATE"}).contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
  }

  // Whether the window manager has taken the window in: it sets the frame's extents then.
  bool managed(const QString& id) {
    return x.run("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}).contains(QLatin1Char('='));
  }

  QString activeWindow() { return x.run("xdotool", {"getactivewindow"}).trimmed(); }

  void click(QPoint at, int button) {
    x.run("xdotool",
          {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
  }

  // Right-clicks the icon in the tray host and presses the menu's last entry, "quit".
  void quitFromTray(AppRun& app) {
    // The icon is the window the tray host embedded: inside the host's panel, icon-sized.
    std::optional<WindowBox> icon;
    ASSERT_TRUE(pumpUntil([&] {
                  for (const WindowBox& box : visibleWindows(app))
                    if (box.width <= 64 && box.height <= 64 && box.y < kTrayHeight) icon = box;
                  return icon.has_value() || !app.running();
                }) &&
                icon)
        << "no tray icon: " << app.read().toStdString();
    const QList<WindowBox> before = visibleWindows(app);
    click(icon->center(), 3);
    std::optional<WindowBox> menu;
    ASSERT_TRUE(pumpUntil([&] {
      for (const WindowBox& box : visibleWindows(app)) {
        bool seen = false;
        for (const WindowBox& old : before) seen = seen || old.id == box.id;
        if (!seen) menu = box;
      }
      return menu.has_value();
    })) << "the tray menu did not open";
    // "show", a separator, "quit": the last sixth of the menu lies inside its last entry.
    click(QPoint(menu->x + menu->width / 2, menu->y + menu->height - menu->height / 6), 1);
  }

  // Declared first: let go of only after every process below has gone.
  std::optional<LanPortLock> lanPort;
  XvfbDisplay x;
  QTemporaryDir home;
  QTemporaryDir data;
  CloudServiceProcess cloud{data.path()};
  QProcess windowManager;
  QProcess trayHost;
  std::vector<std::unique_ptr<AppRun>> runs;
  std::vector<AppRun*> started;
  std::unique_ptr<CloudAccount> viewer;
};

bool cleanExit(AppRun& run) {
  const QString out = run.read();
  return run.exitCode() == 0 && !out.contains(QStringLiteral("AddressSanitizer")) &&
         !out.contains(QStringLiteral("runtime error:"));
}

// Not signed in, the quit has nothing to wait for and runs straight from the menu's click;
// signed in, it waits for the host to go offline first.
class TrayQuitTest : public DesktopProcessTest, public testing::WithParamInterface<bool> {};

TEST_P(TrayQuitTest, QuitFromTheTrayMenuExitsZeroWithoutAFinding) {
  const bool signedIn = GetParam();
  startTrayHost();
  if (signedIn) signIn();
  AppRun& app = startDesktop();
  if (signedIn) ASSERT_TRUE(pumpUntil([&] { return cloudSeesOnline(); })) << app.read().toStdString();
  quitFromTray(app);
  ASSERT_TRUE(waitForExit(app));
  EXPECT_TRUE(cleanExit(app)) << "exit " << app.exitCode() << "\n" << app.output.toStdString();
  if (signedIn) EXPECT_FALSE(cloudSeesOnline());
}

INSTANTIATE_TEST_SUITE_P(Profiles, TrayQuitTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "online" : "signed_out");
                         });

class SignalQuitTest : public DesktopProcessTest, public testing::WithParamInterface<int> {};

TEST_P(SignalQuitTest, TheSignalQuitsLikeTheTrayAndTheCloudSeesTheHostGo) {
  signIn();
  AppRun& app = startDesktop();
  ASSERT_TRUE(pumpUntil([&] { return cloudSeesOnline(); })) << app.read().toStdString();
  ::kill(static_cast<pid_t>(app.pid()), GetParam());
  ASSERT_TRUE(waitForExit(app));
  EXPECT_TRUE(cleanExit(app)) << "exit " << app.exitCode() << "\n" << app.output.toStdString();
  // Offline because the host said goodbye, not because the cloud's watchdog noticed silence.
  EXPECT_FALSE(cloudSeesOnline());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalQuitTest, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "sigterm" : "sigint");
                         });

TEST_F(DesktopProcessTest, SecondLaunchBringsTheFirstWindowForwardAndExitsZero) {
  AppRun& first = startDesktop();
  std::optional<WindowBox> window;
  ASSERT_TRUE(pumpUntil([&] { return (window = mainWindow(first)).has_value(); }))
      << first.read().toStdString();
  // The window is mapped before the window manager has framed it, and a minimize sent in
  // between is lost: wait for the frame, and ask again until the manager has done it.
  ASSERT_TRUE(pumpUntil([&] { return managed(window->id); }));
  ASSERT_TRUE(pumpUntil([&] {
    x.run("xdotool", {"windowminimize", window->id});
    return pumpUntil([&] { return hidden(window->id); }, 1000);
  }));

  AppRun& second = startDesktop();
  ASSERT_TRUE(waitForExit(second));
  EXPECT_EQ(second.exitCode(), 0) << second.output.toStdString();
  EXPECT_TRUE(pumpUntil([&] { return !hidden(window->id) && activeWindow() == window->id; }))
      << "active " << activeWindow().toStdString() << "\n"
      << first.read().toStdString();
  EXPECT_TRUE(first.running());
}

TEST_F(DesktopProcessTest, DesktopFirstThenAgentIsRefused) {
  signIn();
  AppRun& app = startDesktop();
  ASSERT_TRUE(pumpUntil([&] { return cloudSeesOnline(); })) << app.read().toStdString();
  AppRun& agent = startAgent();
  ASSERT_TRUE(waitForExit(agent));
  EXPECT_EQ(agent.exitCode(), 1);
  EXPECT_TRUE(agent.output.contains(HostLockWording::heldByDesktop(profileDir())))
      << agent.output.toStdString();
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(cloudSeesOnline());
}

TEST_F(DesktopProcessTest, AgentFirstThenDesktopSaysSoAndExitsOne) {
  signIn();
  AppRun& agent = startAgent();
  ASSERT_TRUE(waitForLine(agent, kHostOnline)) << agent.output.toStdString();
  AppRun& app = startDesktop();
  // The notice is the launch's only window; dismissing it ends the launch.
  std::optional<WindowBox> notice;
  ASSERT_TRUE(pumpUntil([&] {
                const QList<WindowBox> windows = visibleWindows(app);
                if (!windows.isEmpty()) notice = windows.first();
                return notice.has_value() || !app.running();
              }) &&
              notice)
      << app.read().toStdString();
  EXPECT_FALSE(mainWindow(app).has_value()) << "no main window beside the notice";
  x.run("xdotool", {"windowactivate", notice->id});
  ASSERT_TRUE(pumpUntil([&] { return activeWindow() == notice->id; }));
  x.run("xdotool", {"key", "Return"});
  ASSERT_TRUE(waitForExit(app));
  EXPECT_EQ(app.exitCode(), 1);
  EXPECT_TRUE(app.output.contains(HostLockWording::heldByAgent(profileDir()))) << app.output.toStdString();
  EXPECT_TRUE(agent.running());
  EXPECT_FALSE(agent.read().contains(QStringLiteral("code=connection_lost")))
      << "the agent kept its connection";
}

// SIGKILL leaves the lock file and the socket file behind, but no lock.
TEST_F(DesktopProcessTest, AKilledHostBlocksNeitherTheNextWindowNorTheNextAgent) {
  signIn();
  AppRun& killedDesktop = startDesktop();
  ASSERT_TRUE(pumpUntil([&] { return mainWindow(killedDesktop).has_value(); }));
  ::kill(static_cast<pid_t>(killedDesktop.pid()), SIGKILL);
  ASSERT_TRUE(waitForExit(killedDesktop));

  AppRun& desktop = startDesktop();
  ASSERT_TRUE(pumpUntil([&] { return mainWindow(desktop).has_value() || !desktop.running(); }));
  ASSERT_TRUE(desktop.running()) << desktop.output.toStdString();
  // It listens where the killed one did: a further launch is handed over to it.
  AppRun& third = startDesktop();
  ASSERT_TRUE(waitForExit(third));
  EXPECT_EQ(third.exitCode(), 0) << third.output.toStdString();
  ::kill(static_cast<pid_t>(desktop.pid()), SIGKILL);
  ASSERT_TRUE(waitForExit(desktop));

  AppRun& agent = startAgent();
  ASSERT_TRUE(waitForLine(agent, kHostOnline)) << agent.output.toStdString();
  ::kill(static_cast<pid_t>(agent.pid()), SIGKILL);
  ASSERT_TRUE(waitForExit(agent));

  AppRun& after = startDesktop();
  ASSERT_TRUE(pumpUntil([&] { return mainWindow(after).has_value() || !after.running(); }));
  EXPECT_TRUE(after.running()) << after.output.toStdString();
}

// `halvoren --connect CODE`: the window opens a session to a real host (`halvoren --agent` on its
// own profile and its own display, painted magenta), with the password from the environment or
// typed into the window's prompt, full screen when asked; a running window takes over a later
// launch's connection.
class ConnectLaunchTest : public DesktopProcessTest {
 protected:
  void SetUp() override {
    DesktopProcessTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(hostX.start(1280, 720)) << hostX.error().toStdString();
    hostX.run("xsetroot", {"-solid", "magenta"});
    signIn();
    QProcessEnvironment env = environment();
    env.insert("DISPLAY", hostX.displayName());
    env.insert("HOME", hostHome.path());
    env.insert("XDG_CONFIG_HOME", hostHome.filePath("config"));
    env.insert("XDG_DATA_HOME", hostHome.filePath("data"));
    env.insert("XDG_CACHE_HOME", hostHome.filePath("cache"));
    env.insert("HALVOREN_PASSWORD", kPassword);
    host.start(env, {"--agent", "--no-lan", "--email", kEmail});
    ASSERT_TRUE(host.waitFor(ProgramRun::identityLine())) << host.out.toStdString() << host.err.toStdString();
    const QRegularExpressionMatch identity = ProgramRun::identityLine().match(host.out);
    code = identity.captured(1);
    devicePassword = identity.captured(2);
  }
  void TearDown() override {
    host.finish(true, 10000);
    DesktopProcessTest::TearDown();
  }

  AppRun& startConnect(const QStringList& extra, bool withPassword) {
    runs.push_back(std::make_unique<AppRun>());
    AppRun& run = *runs.back();
    started.push_back(&run);
    QProcessEnvironment env = environment();
    if (withPassword) env.insert("HALVOREN_DEVICE_PASSWORD", devicePassword);
    run.process->setProcessEnvironment(env);
    run.process->setProcessChannelMode(QProcess::MergedChannels);
    run.process->start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"),
                       QStringList{"--connect", code} + extra);
    EXPECT_TRUE(run.process->waitForStarted());
    run.process->closeWriteChannel();
    return run;
  }

  // The share of the area's pixels that show the host's magenta, sampled on a coarse grid.
  double magentaShare(const QRect& area) {
    Display* display = XOpenDisplay(x.displayName().toUtf8().constData());
    if (!display) return 0;
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    int hits = 0, samples = 0;
    if (image) {
      for (int py = 8; py < area.height(); py += 16)
        for (int px = 8; px < area.width(); px += 16) {
          const unsigned long pixel = XGetPixel(image, px, py);
          const unsigned r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
          hits += r > 200 && g < 60 && b > 200;
          ++samples;
        }
      XDestroyImage(image);
    }
    XCloseDisplay(display);
    return samples ? double(hits) / samples : 0;
  }
  bool fullScreen(const QString& id) {
    return x.run("xprop", {"-id", id, "_NET_WM_STATE"}).contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN"));
  }
  // The host's picture fills most of the window.
  bool showsHost(const WindowBox& window) {
    return pumpUntil([&] { return magentaShare(window.rect()) > 0.5; });
  }

  XvfbDisplay hostX;
  QTemporaryDir hostHome;
  ProgramRun host;
  QString code;
  QString devicePassword;
};

TEST_F(ConnectLaunchTest, TheWindowOpensFullScreenOnTheHostWithThePasswordFromTheEnvironment) {
  AppRun& app = startConnect({"--fullscreen"}, true);
  std::optional<WindowBox> window;
  ASSERT_TRUE(pumpUntil([&] { return (window = mainWindow(app)).has_value() || !app.running(); }) && window)
      << app.read().toStdString();
  ASSERT_TRUE(pumpUntil([&] { return fullScreen(window->id) || !app.running(); }))
      << app.read().toStdString();
  window = windowGeometry(x, window->id);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 1920);
  EXPECT_TRUE(showsHost(*window)) << app.read().toStdString() << host.out.toStdString();
  EXPECT_TRUE(app.running());
}

TEST_F(ConnectLaunchTest, ALaterLaunchHandsTheCodeToTheRunningWindowWhichAsksForThePassword) {
  AppRun& first = startDesktop();
  std::optional<WindowBox> window;
  ASSERT_TRUE(pumpUntil([&] { return (window = mainWindow(first)).has_value() || !first.running(); }) &&
              window)
      << first.read().toStdString();
  ASSERT_TRUE(pumpUntil([&] { return managed(window->id); }));

  AppRun& second = startConnect({}, false);
  ASSERT_TRUE(waitForExit(second));
  EXPECT_EQ(second.exitCode(), 0) << second.output.toStdString();
  // The running window asks for the password with the code filled in and the password field
  // holding the keyboard; it is typed as a person would.
  ASSERT_TRUE(pumpUntil([&] {
    return first.read().contains(QStringLiteral("[connect] asking for the password"));
  })) << first.output.toStdString();
  ASSERT_TRUE(pumpUntil([&] {
    x.run("xdotool", {"windowactivate", window->id});
    return pumpUntil([&] { return activeWindow() == window->id; }, 1000);
  }));
  x.run("xdotool", {"type", "--delay", "20", devicePassword});
  x.run("xdotool", {"key", "Return"});
  EXPECT_TRUE(showsHost(*window)) << first.read().toStdString() << host.out.toStdString();
  EXPECT_FALSE(fullScreen(window->id));
  EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace halvoren::test
