#include "rtc/frame_source.h"
#include "rtc/video_renderer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

namespace halvoren::rtc {
namespace {

VideoFrame frameOf(int w, int h, char fill) {
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.stride = w * 4;
  f.data = QByteArray(f.stride * h, fill);
  return f;
}

void drain() {
  QCoreApplication::processEvents();
}

TEST(VideoRendererTest, KeepsOnlyTheNewestFrameAndReportsSizeChangesOnce) {
  FrameSource source("s");
  VideoRenderer renderer;
  renderer.initialize();
  renderer.attach(&source);
  QList<QPair<int, int>> sizes;
  int ready = 0;
  QObject::connect(&renderer, &VideoRenderer::frameSizeChanged,
                   [&](int w, int h) { sizes << qMakePair(w, h); });
  QObject::connect(&renderer, &VideoRenderer::frameReady, [&] { ++ready; });

  // A burst from another thread before the loop runs: one hand-over, the last frame wins.
  std::thread producer([&] {
    for (char c : {'a', 'b', 'c'}) source.pushFrame(frameOf(64, 32, c));
  });
  producer.join();
  // Nothing is the loop's before the hand-over: the last frame and the size move together.
  EXPECT_FALSE(renderer.lastFrame().has_value());
  drain();
  EXPECT_EQ(ready, 1);
  ASSERT_TRUE(renderer.lastFrame().has_value());
  EXPECT_EQ(renderer.lastFrame()->data.at(0), 'c');
  EXPECT_EQ(renderer.framesReceived(), 3);
  EXPECT_EQ(renderer.framesDropped(), 2);
  auto f = renderer.takeFrame();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->data.at(0), 'c');
  EXPECT_FALSE(renderer.takeFrame().has_value());

  source.pushFrame(frameOf(64, 32, 'd'));
  source.pushFrame(frameOf(32, 16, 'e'));
  EXPECT_EQ(renderer.lastFrame()->width, 64);
  drain();
  EXPECT_EQ(sizes, (QList<QPair<int, int>>{{64, 32}, {32, 16}}));
  EXPECT_EQ(renderer.frameWidth(), 32);
  EXPECT_EQ(renderer.lastFrame()->width, 32);

  // Invalid frames never reach a sink.
  VideoFrame bad = frameOf(16, 16, 'x');
  bad.data.truncate(10);
  source.pushFrame(bad);
  EXPECT_EQ(renderer.framesReceived(), 5);
}

TEST(VideoRendererTest, DetachedOrDisposedRendererHearsNothing) {
  FrameSource a("a"), b("b");
  VideoRenderer renderer;
  renderer.initialize();
  int ready = 0;
  QObject::connect(&renderer, &VideoRenderer::frameReady, [&] { ++ready; });
  renderer.attach(&a);
  renderer.attach(&b);
  a.pushFrame(frameOf(8, 8, 'a'));
  drain();
  EXPECT_EQ(ready, 0);
  b.pushFrame(frameOf(8, 8, 'b'));
  renderer.dispose();
  drain();
  EXPECT_EQ(ready, 0);
  EXPECT_FALSE(renderer.takeFrame().has_value());
  b.pushFrame(frameOf(8, 8, 'c'));
  EXPECT_EQ(renderer.framesReceived(), 1);
  renderer.attach(&b);  // no effect after dispose
  b.pushFrame(frameOf(8, 8, 'd'));
  EXPECT_EQ(renderer.framesReceived(), 1);
}

TEST(FrameSourceTest, StoppedSourceDropsFramesAndEndsOnce) {
  FrameSource source("s");
  int ended = 0;
  QObject::connect(&source, &FrameSource::ended, [&] { ++ended; });
  VideoRenderer renderer;
  renderer.attach(&source);
  source.stop();
  source.stop();
  source.pushFrame(frameOf(8, 8, 'a'));
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(source.isEnded());
  EXPECT_EQ(renderer.framesReceived(), 0);
}

}  // namespace
}  // namespace halvoren::rtc
