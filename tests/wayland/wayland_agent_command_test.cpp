// `halvoren --agent` as a user runs it inside a headless GNOME Wayland session, reached by a
// `halvoren --view CODE --snapshot` through the real cloud: the host must choose the
// compositor's backends by itself, and the viewer's first picture must be the session's
// monitor with a Wayland client's window on it.
#include "agent/agent_host_support.h"
#include "headless_gnome_stack.h"
#include "picture_probe.h"

#include "platform/linux/mutter_remote_desktop_session.h"
#include "platform/linux/remote_desktop_capturer.h"
#include "support/missing_prerequisite.h"
#include "support/program_run.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

namespace halvoren::test {
namespace {

// A profile of its own for each program.
QProcessEnvironment withProfile(QProcessEnvironment env, const QTemporaryDir& home,
                                const QString& cloudBase) {
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("XDG_CACHE_HOME", home.filePath("cache"));
  env.insert("HALVOREN_API_BASE", cloudBase);
  env.insert("HALVOREN_WEB_BASE", cloudBase);
  env.remove("HALVOREN_PASSWORD");
  env.remove("HALVOREN_DEVICE_PASSWORD");
  return env;
}

// Waits, through a capture of its own, until a client window shows on the monitor.
class WindowWatch : public CaptureFrameSink {
 public:
  void deliverFrame(const CapturedFrame& frame) override {
    const auto box = lightBox(frame);
    std::lock_guard lock(_mutex);
    if (box && box->width() > 100 && box->height() > 80) _window = box;
  }
  std::optional<QRect> window() const {
    std::lock_guard lock(_mutex);
    return _window;
  }

 private:
  mutable std::mutex _mutex;
  std::optional<QRect> _window;
};

const QString kEmail = QStringLiteral("wayland-cli@example.com");
const QString kAccountPassword = QStringLiteral("wayland-cli-1");

TEST(WaylandAgentCommand, TheHostChoosesTheCompositorAndTheViewerSeesTheSession) {
  if (const QString missing = HeadlessGnomeStack::missingProgram(); !missing.isEmpty())
    HALVOREN_SKIP_UNLESS_CI(("not installed: " + missing).toStdString());
  HeadlessGnomeStack stack({QSize(1280, 720)});
  ASSERT_TRUE(stack.ok()) << stack.error().toStdString();

  QProcess client;
  client.setProcessEnvironment(stack.clientEnvironment());
  client.start(QStringLiteral("zenity"), {QStringLiteral("--info"), QStringLiteral("--text=halvoren")});
  if (!client.waitForStarted(5000)) HALVOREN_SKIP_UNLESS_CI("zenity cannot run");
  std::optional<QRect> window;
  {
    auto watching = MutterRemoteDesktopSession::open(MutterCursorMode::hidden);
    ASSERT_TRUE(watching);
    RemoteDesktopCapturer capturer(watching);
    WindowWatch watch;
    auto stream = capturer.startCapture(CaptureConstraints{}, &watch);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(pumpUntil([&] { return watch.window().has_value(); })) << "the client's window never showed";
    window = watch.window();
  }

  QTemporaryDir cloudData;
  CloudServiceProcess cloud(cloudData.path());
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
  CloudAccount owner(cloud.baseUrl());
  runSync(owner.auth->registerAccount(kEmail, kAccountPassword), kAgentWatchdog);

  // The host, as a user starts it in their session: nothing says which backend to use.
  QTemporaryDir hostHome;
  ProgramRun host;
  QProcessEnvironment hostEnv = withProfile(stack.clientEnvironment(), hostHome, cloud.baseUrl());
  hostEnv.remove("GDK_BACKEND");
  hostEnv.insert("HALVOREN_PASSWORD", kAccountPassword);
  host.start(hostEnv, {"--agent", "--no-lan", "--no-public-stun", "--email", kEmail});
  const QRegularExpression online = ProgramRun::hostOnline();
  ASSERT_TRUE(host.waitFor(online)) << host.out.toStdString() << host.err.toStdString();
  const auto identity = ProgramRun::identityLine().match(host.out);
  ASSERT_TRUE(identity.hasMatch()) << host.out.toStdString();

  // The viewer elsewhere: no session bus, no display.
  QTemporaryDir viewerHome;
  ProgramRun viewer;
  QProcessEnvironment viewerEnv =
      withProfile(QProcessEnvironment::systemEnvironment(), viewerHome, cloud.baseUrl());
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_SESSION_TYPE"}) viewerEnv.remove(name);
  viewerEnv.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + viewerHome.filePath("no-bus"));
  viewerEnv.insert("QT_QPA_PLATFORM", "offscreen");
  viewerEnv.insert("HALVOREN_PASSWORD", kAccountPassword);
  viewerEnv.insert("HALVOREN_DEVICE_PASSWORD", identity.captured(2));
  const QString shot = viewerHome.filePath("shot.png");
  viewer.start(viewerEnv, {"--view", identity.captured(1), "--email", kEmail, "--no-public-stun",
                           "--snapshot", shot, "--timeout-ms", "60000"});
  EXPECT_EQ(viewer.finish(false, 90000), 0) << viewer.out.toStdString() << viewer.err.toStdString();
  const int hostExit = host.finish(true);

  EXPECT_TRUE(host.err.contains(QLatin1String("[desktop] backend: mutter-remote-desktop")))
      << host.err.toStdString();
  EXPECT_FALSE(host.err.contains(QLatin1String("backend: x11"))) << host.err.toStdString();
  EXPECT_EQ(hostExit, 0) << host.err.toStdString();

  QImage picture(shot);
  ASSERT_FALSE(picture.isNull()) << "no picture: the session did not run\n" << host.err.toStdString();
  EXPECT_EQ(picture.size(), QSize(1280, 720));
  // The client's window where the compositor showed it, through encoding and decoding.
  const QRgb inside = picture.pixel(window->center());
  EXPECT_TRUE(isLight(inside & 0xffffffu)) << std::hex << inside;
  const QRgb outside = picture.pixel(window->right() + 200, window->bottom() + 200);
  EXPECT_FALSE(isLight(outside & 0xffffffu)) << std::hex << outside;
}

}  // namespace
}  // namespace halvoren::test
