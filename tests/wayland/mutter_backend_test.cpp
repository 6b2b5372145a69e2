// The Wayland backends against a real headless GNOME compositor started by the test, and the
// backend choice against a table of sessions.
#include "headless_gnome_stack.h"
#include "picture_probe.h"
#include "platform/linux/desktop_backend_selector.h"
#include "platform/linux/mutter_remote_desktop_session.h"
#include "platform/linux/remote_desktop_capturer.h"
#include "platform/linux/remote_desktop_input_injector.h"
#include "platform/linux/wayland_backend_choice.h"
#include "support/event_pump.h"
#include "support/frame_collector.h"
#include "support/missing_prerequisite.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

namespace halvoren::test {
namespace {

std::string describeCursor(const std::optional<CapturedFrame>& f) {
  if (!f) return "(no frame)";
  const auto box = lightBox(*f);
  if (!box) return "(not in the picture)";
  return std::to_string(box->x()) + "," + std::to_string(box->y()) + " " + std::to_string(box->width()) +
         "x" + std::to_string(box->height());
}

// The remote-desktop sessions the compositor has open, as its bus lists them.
int compositorSessions() {
  QProcess gdbus;
  gdbus.start(QStringLiteral("gdbus"),
              {QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"),
               QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("--object-path"),
               QStringLiteral("/org/gnome/Mutter/RemoteDesktop/Session")});
  if (!gdbus.waitForFinished(5000) || gdbus.exitCode() != 0) return -1;
  // Each session is a child node, indented under the path's own.
  return int(QString::fromUtf8(gdbus.readAllStandardOutput())
                 .count(QRegularExpression(QStringLiteral("\\n\\s+node "))));
}

}  // namespace

// ---- the choice ----

TEST(WaylandBackendChoice, PicksByTheSessionAndWhatItsBusOffers) {
  const DesktopSessionEnvironment x11{QString(), QStringLiteral("x11"), QStringLiteral(":0")};
  const DesktopSessionEnvironment waylandByDisplay{QStringLiteral("wayland-0"), QString(),
                                                   QStringLiteral(":0")};
  const DesktopSessionEnvironment waylandBySessionType{QString(), QStringLiteral("wayland"), QString()};
  const DesktopSessionEnvironment nothing{};
  const DesktopServiceProbe gnome{true, true, 4, 1};
  const DesktopServiceProbe portalOnly{false, false, 4, 2};
  const DesktopServiceProbe halfMutter{true, false, 0, 0};
  const DesktopServiceProbe castOnlyPortal{false, false, 4, 0};
  const DesktopServiceProbe none{};

  struct Row {
    const char* what;
    DesktopSessionEnvironment env;
    DesktopServiceProbe probe;
    DesktopBackendKind expected;
    int refusals;
  };
  const Row rows[] = {
      {"X11 session, even with the compositor's API around", x11, gnome, DesktopBackendKind::x11, 0},
      {"no display at all", nothing, none, DesktopBackendKind::none, 1},
      {"GNOME Wayland, with XWayland's DISPLAY set", waylandByDisplay, gnome, DesktopBackendKind::mutter, 1},
      {"Wayland by session type alone", waylandBySessionType, gnome, DesktopBackendKind::mutter, 1},
      {"another compositor with the portal", waylandByDisplay, portalOnly, DesktopBackendKind::portal, 2},
      {"half of the compositor's API", waylandByDisplay, halfMutter, DesktopBackendKind::none, 3},
      {"a portal without remote desktop", waylandBySessionType, castOnlyPortal, DesktopBackendKind::none, 3},
      {"Wayland with nothing on the bus: never X11", waylandByDisplay, none, DesktopBackendKind::none, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const DesktopBackendChoice choice = chooseDesktopBackend(row.env, row.probe);
    EXPECT_EQ(choice.kind, row.expected);
    EXPECT_EQ(choice.refusals.size(), row.refusals) << choice.refusals.join(u'\n').toStdString();
  }
  // A refusal says which service was missing.
  const auto halfChoice = chooseDesktopBackend(waylandByDisplay, halfMutter);
  EXPECT_TRUE(halfChoice.refusals.join(u'\n').contains(QLatin1String("org.gnome.Mutter.ScreenCast")));
  EXPECT_FALSE(halfChoice.refusals.join(u'\n').contains(QLatin1String("org.gnome.Mutter.RemoteDesktop not")));
}

// ---- the real compositor ----

class HeadlessMutter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString missing = HeadlessGnomeStack::missingProgram(); !missing.isEmpty())
      HALVOREN_SKIP_UNLESS_CI(("not installed: " + missing).toStdString());
    _stack = std::make_unique<HeadlessGnomeStack>(std::vector<QSize>{QSize(1280, 720), QSize(640, 480)});
    ASSERT_TRUE(_stack->ok()) << _stack->error().toStdString();
  }
  void TearDown() override { _stack.reset(); }

  std::unique_ptr<HeadlessGnomeStack> _stack;
};

TEST_F(HeadlessMutter, ProbeOfTheSessionBusChoosesTheCompositor) {
  const DesktopServiceProbe probe = probeSessionBus();
  EXPECT_TRUE(probe.mutterRemoteDesktop);
  EXPECT_TRUE(probe.mutterScreenCast);
  const auto choice = chooseDesktopBackend(
      DesktopSessionEnvironment::fromProcess(QProcessEnvironment::systemEnvironment()), probe);
  EXPECT_EQ(choice.kind, DesktopBackendKind::mutter);
}

TEST_F(HeadlessMutter, EveryMonitorIsASourceCapturedAtItsSizeOrTheLimit) {
  QString error;
  auto session = MutterRemoteDesktopSession::open(MutterCursorMode::hidden, &error);
  ASSERT_TRUE(session) << error.toStdString();
  RemoteDesktopCapturer capturer(session);
  const auto sources = capturer.listSources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].id, QStringLiteral("screen:0:0"));
  EXPECT_EQ(sources[1].id, QStringLiteral("screen:1:0"));
  EXPECT_NE(sources[0].name, sources[1].name);

  struct Case {
    QString source;
    int maxWidth, maxHeight;
    int width, height;
  };
  for (const Case& c : {Case{QStringLiteral("screen:0:0"), 1920, 1080, 1280, 720},
                        Case{QStringLiteral("screen:1:0"), 1920, 1080, 640, 480},
                        Case{QStringLiteral("screen:0:0"), 640, 640, 640, 360}}) {
    SCOPED_TRACE(c.source.toStdString() + " " + std::to_string(c.maxWidth));
    CaptureConstraints constraints;
    constraints.sourceId = c.source;
    constraints.maxWidth = c.maxWidth;
    constraints.maxHeight = c.maxHeight;
    FrameCollector sink;
    auto stream = capturer.startCapture(constraints, &sink);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->sourceId(), c.source);
    EXPECT_EQ(stream->frameWidth(), c.width);
    EXPECT_EQ(stream->frameHeight(), c.height);
    auto frame = sink.waitFor([](const CapturedFrame& f) { return !f.repeat; });
    ASSERT_TRUE(frame) << "no picture from the compositor";
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
    ASSERT_EQ(frame->data.size(), qsizetype(frame->stride) * frame->height);
    if (qEnvironmentVariableIsSet("HALVOREN_WAYLAND_DUMP"))
      QImage(reinterpret_cast<const uchar*>(frame->data.constData()), frame->width, frame->height,
             frame->stride, QImage::Format_RGB32)
          .save(qEnvironmentVariable("HALVOREN_WAYLAND_DUMP") + c.source.mid(7, 1) +
                QString::number(c.maxWidth) + QStringLiteral(".png"));
    stream->stop();
  }
}

// The pointer is read back from the picture: the session draws it into its streams.
TEST_F(HeadlessMutter, PointerLandsWhereSentOnTheSharedMonitorAndFollowsASwitch) {
  QString error;
  auto session = MutterRemoteDesktopSession::open(MutterCursorMode::embedded, &error);
  ASSERT_TRUE(session) << error.toStdString();
  RemoteDesktopCapturer capturer(session);
  RemoteDesktopInputInjector injector(session);
  QStringList ids;
  for (const auto& s : capturer.listSources()) ids << s.id;
  ASSERT_EQ(injector.listDisplays().size(), 2u);

  CaptureConstraints constraints;
  constraints.maxWidth = 1920;
  constraints.maxHeight = 1080;
  constraints.drawCursor = true;
  constraints.sourceId = QStringLiteral("screen:0:0");
  {
    FrameCollector sink;
    auto stream = capturer.startCapture(constraints, &sink);
    ASSERT_TRUE(stream);
    injector.bindCapture(CaptureBinding{ids, QStringLiteral("screen:0:0"), 1280, 720});
    for (const auto& [nx, ny] : {std::pair{0.25, 0.5}, std::pair{0.75, 0.25}}) {
      const QPoint expected(int(nx * 1280), int(ny * 720));
      SCOPED_TRACE(std::to_string(expected.x()) + "," + std::to_string(expected.y()));
      const size_t before = sink.count();
      injector.moveNormalized(nx, ny);
      auto frame =
          sink.waitFor([&](const CapturedFrame& f) { return !f.repeat && pointerAt(f, expected); }, before);
      ASSERT_TRUE(frame) << "the pointer never showed there; last seen at " << describeCursor(sink.last());
    }
  }
  // The second monitor: the same normalized point lands on it, in its own coordinates.
  constraints.sourceId = QStringLiteral("screen:1:0");
  FrameCollector sink;
  auto stream = capturer.startCapture(constraints, &sink);
  ASSERT_TRUE(stream);
  injector.bindCapture(CaptureBinding{ids, QStringLiteral("screen:1:0"), 640, 480});
  injector.moveNormalized(0.5, 0.5);
  auto frame =
      sink.waitFor([&](const CapturedFrame& f) { return !f.repeat && pointerAt(f, QPoint(320, 240)); });
  ASSERT_TRUE(frame) << "the pointer never showed on the second monitor";
  // Further out on the same monitor, in its own coordinates.
  const size_t before = sink.count();
  injector.moveNormalized(0.9, 0.9);
  EXPECT_TRUE(sink.waitFor(
      [&](const CapturedFrame& f) { return !f.repeat && pointerAt(f, QPoint(576, 432)); }, before));
}

// Wired as the host wires them, capture and input open the compositor's session only while a
// viewer's session uses it, share one while both do, and a later viewer gets a fresh one.
TEST_F(HeadlessMutter, TheCompositorsSessionIsOpenOnlyWhileAViewersSessionUsesIt) {
  ASSERT_EQ(compositorSessions(), 0);
  auto selector = std::make_shared<DesktopBackendSelector>(
      DesktopSessionEnvironment::fromProcess(QProcessEnvironment::systemEnvironment()), std::nullopt,
      DesktopBackendSelector::SecretStoreFactory{});
  ASSERT_EQ(selector->kind(), DesktopBackendKind::mutter);
  RemoteDesktopCapturer capturer(
      RemoteDesktopSessionSource([selector] { return selector->captureSession(); }));
  RemoteDesktopInputInjector injector(
      RemoteDesktopSessionSource([selector] { return selector->inputSession(); }));

  // Listing the screens (the settings page does) opens one for the moment only.
  QStringList ids;
  for (const auto& s : capturer.listSources()) ids << s.id;
  ASSERT_EQ(ids.size(), 2);
  EXPECT_TRUE(pumpUntil([] { return compositorSessions() == 0; }));

  for (int viewer = 0; viewer < 2; ++viewer) {
    SCOPED_TRACE(viewer);
    // A share starts by binding input, then captures: both on one session.
    injector.bindCapture(CaptureBinding{ids, ids[0], std::nullopt, std::nullopt});
    CaptureConstraints constraints;
    constraints.maxWidth = 1280;
    constraints.maxHeight = 720;
    constraints.sourceId = ids[0];
    FrameCollector sink;
    auto stream = capturer.startCapture(constraints, &sink);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(sink.waitFor([](const CapturedFrame&) { return true; }));
    EXPECT_EQ(compositorSessions(), 1);
    injector.moveNormalized(0.5, 0.5);
    // The viewer leaves: its stream stops and its input binding is cleared.
    stream->stop();
    stream.reset();
    EXPECT_EQ(compositorSessions(), 1) << "input still holds it";
    injector.clearCaptureBinding();
    EXPECT_TRUE(pumpUntil([] { return compositorSessions() == 0; })) << compositorSessions();
  }
  EXPECT_EQ(selector->access().capture, DesktopConsent::notNeeded);
}

// Every operation of the contract is accepted by the compositor, and text typed reaches a
// Wayland client's text field.
TEST_F(HeadlessMutter, TypedTextReachesAWaylandClientAndEveryOperationIsAccepted) {
  QString error;
  auto session = MutterRemoteDesktopSession::open(MutterCursorMode::embedded, &error);
  ASSERT_TRUE(session) << error.toStdString();
  RemoteDesktopCapturer capturer(session);
  RemoteDesktopInputInjector injector(session);

  QProcess client;
  client.setProcessEnvironment(_stack->clientEnvironment());
  client.start(QStringLiteral("zenity"), {QStringLiteral("--entry"), QStringLiteral("--text=halvoren")});
  if (!client.waitForStarted(5000)) HALVOREN_SKIP_UNLESS_CI("zenity cannot run");

  // The dialog is up once a large light area covers the middle of the screen.
  CaptureConstraints constraints;
  constraints.maxWidth = 1280;
  constraints.maxHeight = 720;
  FrameCollector sink;
  auto stream = capturer.startCapture(constraints, &sink);
  ASSERT_TRUE(stream);
  // The dialog is up once a window-sized light area shows; the pointer has not been drawn yet.
  std::optional<QRect> window;
  auto shown = sink.waitFor([&](const CapturedFrame& f) {
    window = lightBox(f);
    return window && window->width() > 100 && window->height() > 80;
  });
  if (!shown && sink.last() && qEnvironmentVariableIsSet("HALVOREN_WAYLAND_DUMP")) {
    auto f = *sink.last();
    QImage(reinterpret_cast<const uchar*>(f.data.constData()), f.width, f.height, f.stride,
           QImage::Format_RGB32)
        .save(qEnvironmentVariable("HALVOREN_WAYLAND_DUMP") + QStringLiteral("zenity.png"));
  }
  ASSERT_TRUE(shown) << "the client's window never showed: " << client.readAll().toStdString();

  // Every pointer and wheel operation once, on the dialog, as a person would fumble; the left
  // click gives it the keyboard.
  injector.moveNormalized(window->center().x() / 1280.0, window->center().y() / 720.0);
  injector.mouseButton(QStringLiteral("down"), QStringLiteral("left"));
  injector.mouseButton(QStringLiteral("up"), QStringLiteral("left"));
  injector.mouseButton(QStringLiteral("down"), QStringLiteral("right"));
  injector.mouseButton(QStringLiteral("up"), QStringLiteral("right"));
  injector.mouseWheel(-120, false);
  injector.mouseWheel(60, true);
  injector.mouseButton(QStringLiteral("down"), QStringLiteral("middle"));
  injector.releaseAll();  // lets the middle button go

  injector.keyEvent(true, 0x41);  // A, by key: the layout's lower case
  injector.keyEvent(false, 0x41);
  injector.typeText(QStringLiteral("Halvoren 42"));  // by character: Shift where the layout needs it
  injector.keyEvent(true, 0x0D);                     // Enter: the dialog prints its text and ends
  injector.keyEvent(false, 0x0D);
  ASSERT_TRUE(pumpUntil([&] { return session->pendingCalls() == 0; }));
  EXPECT_EQ(session->failedCalls(), 0) << session->lastFailure().toStdString();
  const bool ended = pumpUntil([&] { return client.state() == QProcess::NotRunning; });
  if (!ended && sink.last() && qEnvironmentVariableIsSet("HALVOREN_WAYLAND_DUMP")) {
    auto f = *sink.last();
    QImage(reinterpret_cast<const uchar*>(f.data.constData()), f.width, f.height, f.stride,
           QImage::Format_RGB32)
        .save(qEnvironmentVariable("HALVOREN_WAYLAND_DUMP") + QStringLiteral("typed.png"));
  }
  ASSERT_TRUE(ended) << "the dialog never got Enter\n" << _stack->logTail().toStdString();
  EXPECT_EQ(QString::fromUtf8(client.readAllStandardOutput()).trimmed(), QStringLiteral("aHalvoren 42"))
      << client.readAllStandardError().toStdString();
}

}  // namespace halvoren::test
