// The X11 capturer against a private Xvfb with two RandR monitors of different sizes.
#include "platform/linux/x11_desktop_capturer.h"
#include "support/event_pump.h"
#include "support/frame_collector.h"
#include "xvfb_monitors_fixture.h"

#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace halvoren::test {
namespace {

constexpr quint32 kRed = 0xd02020, kGreen = 0x20c040, kBlue = 0x3050e0, kWhite = 0xffffff;

quint32 pixelAt(const CapturedFrame& f, int x, int y) {
  // stride is in bytes, so it is added while the pointer is still a char pointer; widening y first
  // keeps the product out of int arithmetic.
  const auto* row = reinterpret_cast<const quint32*>(f.data.constData() + qsizetype(y) * f.stride);
  return row[x] & 0xffffffu;
}

// Every sampled pixel (a 9×9 grid over the picture) is the colour.
bool allOf(const CapturedFrame& f, quint32 rgb) {
  // The outermost samples lie on the picture's edges: for a width of 1024 the columns are 0, 127,
  // 255 and so on up to 1023.
  for (int gy = 0; gy < 9; ++gy)
    for (int gx = 0; gx < 9; ++gx)
      if (pixelAt(f, (f.width - 1) * gx / 8, (f.height - 1) * gy / 8) != rgb) return false;
  return true;
}

class X11CaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new XvfbMonitors({{"LEFT-A", QRect(0, 0, 1280, 720)}, {"RIGHT-B", QRect(1280, 0, 1024, 768)}});
  }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb->ok()) << xvfb->error().toStdString();
    xvfb->fill(QRect(0, 0, 1280, 720), kRed);
    xvfb->fill(QRect(1280, 0, 1024, 768), kGreen);
  }
  CaptureConstraints constraints(const QString& id, int maxW = 1920, int maxH = 1080, int idleRepeatMs = 0) {
    CaptureConstraints c;
    c.sourceId = id;
    c.maxWidth = maxW;
    c.maxHeight = maxH;
    c.frameRate = 30;
    c.idleRepeatMs = idleRepeatMs;
    c.refineFrames = 0;
    return c;
  }

  static XvfbMonitors* xvfb;
};
XvfbMonitors* X11CaptureTest::xvfb = nullptr;

TEST_F(X11CaptureTest, OneSourcePerMonitorInLayoutOrder) {
  X11DesktopCapturer capturer(xvfb->displayName());
  const std::vector<DesktopSourceInfo> expect{{"screen:0:0", "LEFT-A"}, {"screen:1:0", "RIGHT-B"}};
  EXPECT_EQ(capturer.listSources(), expect);
  EXPECT_EQ(capturer.listSources(), expect);  // stable
}

TEST_F(X11CaptureTest, CapturesTheChosenMonitorOnly) {
  X11DesktopCapturer capturer(xvfb->displayName());
  struct Row {
    const char* id;
    int maxW, maxH;
    int expectW, expectH;
    quint32 colour;
    const char* expectName;
  } rows[] = {
      {"screen:1:0", 1920, 1080, 1024, 768, kGreen, "RIGHT-B"},  // its own size
      {"screen:1:0", 1280, 720, 960, 720, kGreen, "RIGHT-B"},    // scaled into the preset, aspect kept
      {"screen:0:0", 1920, 1080, 1280, 720, kRed, "LEFT-A"},
      {"screen:7:0", 1920, 1080, 1280, 720, kRed, "LEFT-A"},  // unknown id: the first monitor
      {"", 1920, 1080, 1280, 720, kRed, "LEFT-A"},
  };
  // In the second row 1024 by 768 must fit 1280 by 720: the height limits it at 720 / 768 =
  // 0.9375, and 1024 * 0.9375 gives 960. The first row shows that a smaller monitor is not
  // enlarged to the limits.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    // Declared before the stream, so it is destroyed after it and is still there for frames
    // delivered until the stream ends.
    FrameCollector sink;
    auto stream = capturer.startCapture(constraints(QLatin1String(r.id), r.maxW, r.maxH), &sink);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->sourceName(), QLatin1String(r.expectName));
    EXPECT_EQ(stream->frameWidth(), r.expectW);
    EXPECT_EQ(stream->frameHeight(), r.expectH);
    auto frame = sink.waitFor([](const CapturedFrame&) { return true; });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, r.expectW);
    EXPECT_EQ(frame->height, r.expectH);
    EXPECT_TRUE(allOf(*frame, r.colour)) << std::hex << pixelAt(*frame, 0, 0);
  }
}

TEST_F(X11CaptureTest, UnchangedScreenIsNotReadAgain) {
  X11DesktopCapturer capturer(xvfb->displayName());
  FrameCollector sink;
  auto stream = capturer.startCapture(constraints("screen:1:0"), &sink);
  // The green frame is the baseline; without this wait the first read could already contain the
  // drawing below.
  ASSERT_TRUE(sink.waitFor([](const CapturedFrame& f) { return allOf(f, kGreen); }));

  // Drawing on the other monitor, then inside this one. The server reports the two in that
  // order, so the picture with the second change is the next frame exactly when the first
  // change was neither read nor sent; no quiet period has to be guessed.
  xvfb->fill(QRect(0, 0, 1280, 720), kBlue);
  // These are root coordinates: in the monitor's own picture the white square covers 100 to 299 on
  // both axes, so (150, 150) is inside it and (10, 10) is not.
  xvfb->fill(QRect(1280 + 100, 100, 200, 200), kWhite);
  auto changed = sink.waitFor([](const CapturedFrame& f) { return pixelAt(f, 150, 150) == kWhite; }, 1);
  ASSERT_TRUE(changed);
  EXPECT_EQ(pixelAt(*changed, 10, 10), kGreen);
  EXPECT_EQ(sink.count(), 2u);
  EXPECT_EQ(stream->counters().grabs, 2u);
}

TEST_F(X11CaptureTest, IdleRepeatResendsThePictureWithoutReading) {
  X11DesktopCapturer capturer(xvfb->displayName());
  FrameCollector sink;
  auto stream = capturer.startCapture(constraints("screen:0:0", 1920, 1080, 100), &sink);
  auto repeat = sink.waitFor([](const CapturedFrame& f) { return f.repeat; });
  ASSERT_TRUE(repeat);
  EXPECT_TRUE(allOf(*repeat, kRed));
  EXPECT_EQ(stream->counters().grabs, 1u);
  stream->stop();
  const size_t afterStop = sink.count();
  // Three repeat intervals of 100 ms, enough for a stream that was still running to add frames.
  QThread::msleep(300);
  EXPECT_EQ(sink.count(), afterStop);
}

TEST_F(X11CaptureTest, AStillPictureIsRefinedAFewTimesThenLeftAlone) {
  X11DesktopCapturer capturer(xvfb->displayName());
  FrameCollector sink;
  CaptureConstraints c = constraints("screen:0:0");
  c.refineFrames = 2;
  c.refineGapMs = 20;
  auto stream = capturer.startCapture(c, &sink);
  ASSERT_TRUE(sink.waitFor([](const CapturedFrame& f) { return f.refine; }, 1));
  ASSERT_TRUE(sink.waitFor([](const CapturedFrame& f) { return f.refine; }, 2));
  // A change after the refinement: read once, refined twice again. Its frame comes after the
  // two refinements of the first picture, so counting the frames before it needs no waiting.
  xvfb->fill(QRect(100, 100, 50, 50), kWhite);
  auto changed = sink.waitFor([](const CapturedFrame& f) { return pixelAt(f, 110, 110) == kWhite; }, 1);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->repeat);
  ASSERT_TRUE(
      sink.waitFor([](const CapturedFrame& f) { return f.refine && pixelAt(f, 110, 110) == kWhite; }, 5));
  stream->stop();
  EXPECT_EQ(sink.count(), 6u);  // grab, 2 refinements, grab, 2 refinements; no idle repeat
  EXPECT_EQ(stream->counters().grabs, 2u);
  EXPECT_EQ(stream->counters().repeats, 4u);
}

TEST_F(X11CaptureTest, ALowerRateHoldsAChangeUntilItsSlotAndNeverLosesIt) {
  X11DesktopCapturer capturer(xvfb->displayName());
  FrameCollector sink;
  auto stream = capturer.startCapture(constraints("screen:0:0"), &sink);
  ASSERT_TRUE(sink.waitFor([](const CapturedFrame& f) { return allOf(f, kRed); }));
  ASSERT_TRUE(stream->setMaxFrameRate(4));
  // Three changes in quick succession, well inside one 250 ms slot of the lower rate: the
  // last one must arrive (a dropped frame would have left it unsent), and no two reads may be
  // closer than the slot.
  for (quint32 colour : {kBlue, kWhite, kGreen}) {
    xvfb->fill(QRect(0, 0, 1280, 720), colour);
    auto frame = sink.waitFor([&](const CapturedFrame& f) { return allOf(f, colour); }, 1);
    ASSERT_TRUE(frame) << std::hex << colour;
  }
  stream->stop();
  // (The first frame came at the start rate. A timestamp is taken after the read, so the
  // reads' own spread is allowed for.)
  std::optional<CapturedFrame> previous;
  for (size_t i = 1; i < sink.count(); ++i) {
    auto f = sink.waitFor([](const CapturedFrame&) { return true; }, i);
    ASSERT_TRUE(f);
    if (previous) {
      EXPECT_GE(f->timestampUs - previous->timestampUs, 250000 - 20000);
    }
    previous = f;
  }
}

TEST_F(X11CaptureTest, CaptureOutlivesAnAddedMonitorAndSourcesAreRelisted) {
  X11DesktopCapturer capturer(xvfb->displayName());
  FrameCollector sink;
  auto stream = capturer.startCapture(constraints("screen:1:0"), &sink);
  ASSERT_TRUE(sink.waitFor([](const CapturedFrame&) { return true; }));

  ASSERT_TRUE(xvfb->setMonitor("TOP-C", QRect(1280, 0, 400, 300))) << xvfb->error().toStdString();
  const std::vector<DesktopSourceInfo> three{
      {"screen:0:0", "LEFT-A"}, {"screen:1:0", "RIGHT-B"}, {"screen:2:0", "TOP-C"}};
  // TOP-C sorts after RIGHT-B: same x, same y, name decides.
  EXPECT_EQ(capturer.listSources(), three);

  const size_t before = sink.count();
  // TOP-C covers only the top left 400 by 300 pixels of RIGHT-B, so this square lies outside it
  // and shows that the capture kept the whole of RIGHT-B.
  xvfb->fill(QRect(1280 + 500, 500, 50, 50), kBlue);
  auto frame = sink.waitFor([](const CapturedFrame& f) { return pixelAt(f, 510, 510) == kBlue; }, before);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1024);  // still RIGHT-B

  ASSERT_TRUE(xvfb->removeMonitor("TOP-C"));
  const std::vector<DesktopSourceInfo> two{{"screen:0:0", "LEFT-A"}, {"screen:1:0", "RIGHT-B"}};
  EXPECT_EQ(capturer.listSources(), two);
}

TEST_F(X11CaptureTest, CaptureOfARemovedMonitorMovesToTheFirst) {
  X11DesktopCapturer capturer(xvfb->displayName());
  FrameCollector sink;
  auto stream = capturer.startCapture(constraints("screen:1:0"), &sink);
  ASSERT_TRUE(sink.waitFor([](const CapturedFrame& f) { return f.width == 1024; }));

  ASSERT_TRUE(xvfb->removeMonitor("RIGHT-B")) << xvfb->error().toStdString();
  // LEFT-A was red until now, so a blue frame 1280 wide must have been read after the removal.
  xvfb->fill(QRect(0, 0, 1280, 720), kBlue);
  auto moved = sink.waitFor([](const CapturedFrame& f) { return f.width == 1280 && allOf(f, kBlue); });
  // The monitor is restored before `moved` is checked, because a failed assertion leaves the test
  // at once and later tests need both monitors.
  ASSERT_TRUE(xvfb->setMonitor("RIGHT-B", QRect(1280, 0, 1024, 768))) << xvfb->error().toStdString();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->height, 720);
}

}  // namespace
}  // namespace halvoren::test
