// The Wayland backends against a real headless GNOME compositor started by the test, and the
// backend choice against a table of sessions.
#include "headless_gnome_stack.h"
#include "platform/linux/mutter_desktop_capturer.h"
#include "platform/linux/mutter_input_injector.h"
#include "platform/linux/mutter_remote_desktop_session.h"
#include "platform/linux/wayland_backend_choice.h"
#include "support/event_pump.h"
#include "support/missing_prerequisite.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>

namespace halvoren::test {
namespace {

// Collects delivered frames (capture thread) for the test thread.
class FrameCollector : public CaptureFrameSink {
 public:
  void deliverFrame(const CapturedFrame& frame) override {
    std::lock_guard lock(_mutex);
    _frames.push_back(frame);
  }
  std::optional<CapturedFrame> waitFor(std::function<bool(const CapturedFrame&)> pred, size_t after = 0) {
    std::optional<CapturedFrame> found;
    pumpUntil([&] {
      std::lock_guard lock(_mutex);
      for (size_t i = after; i < _frames.size(); ++i)
        if (pred(_frames[i])) {
          found = _frames[i];
          return true;
        }
      return false;
    });
    return found;
  }
  size_t count() const {
    std::lock_guard lock(_mutex);
    return _frames.size();
  }

 private:
  mutable std::mutex _mutex;
  std::vector<CapturedFrame> _frames;
};

quint32 pixelAt(const CapturedFrame& f, int x, int y) {
  const auto* row = reinterpret_cast<const quint32*>(f.data.constData() + qsizetype(y) * f.stride);
  return row[x] & 0xffffffu;
}

}  // namespace

// ---- the choice ----

TEST(WaylandBackendChoice, PicksByTheSessionAndWhatItsBusOffers) {
  const DesktopSessionEnvironment x11{QString(), QStringLiteral("x11"), QStringLiteral(":0")};
  const DesktopSessionEnvironment waylandByDisplay{QStringLiteral("wayland-0"), QString(), QStringLiteral(":0")};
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
  const auto choice = chooseDesktopBackend(DesktopSessionEnvironment::fromProcess(QProcessEnvironment::systemEnvironment()), probe);
  EXPECT_EQ(choice.kind, DesktopBackendKind::mutter);
}

TEST_F(HeadlessMutter, EveryMonitorIsASourceCapturedAtItsSizeOrTheLimit) {
  QString error;
  auto session = MutterRemoteDesktopSession::open(MutterCursorMode::hidden, &error);
  ASSERT_TRUE(session) << error.toStdString();
  MutterDesktopCapturer capturer(session);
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
      QImage(reinterpret_cast<const uchar*>(frame->data.constData()), frame->width, frame->height, frame->stride,
             QImage::Format_RGB32)
          .save(qEnvironmentVariable("HALVOREN_WAYLAND_DUMP") + c.source.mid(7, 1) + QString::number(c.maxWidth) +
                QStringLiteral(".png"));
    stream->stop();
  }
}

}  // namespace halvoren::test
