// The sender's encoding branch through a real encoder and decoder: what a viewer sees around a
// change of size and bitrate (a preset change during a session).
#include "rtc/gst/h264_encode_branch.h"

#include <QByteArray>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>

namespace halvoren::rtc {
namespace {

struct Picture {
  int width = 0;
  int height = 0;
  QByteArray bgrx;
};

// Desktop-like: dark glyphs on a light page with a few flat panels.
Picture textPicture(int width, int height, unsigned seed) {
  Picture p{width, height, QByteArray(width * height * 4, Qt::Uninitialized)};
  auto* px = reinterpret_cast<quint32*>(p.bgrx.data());
  auto fill = [&](int x, int y, int w, int h, quint32 c) {
    for (int yy = std::max(0, y); yy < std::min(height, y + h); ++yy)
      for (int xx = std::max(0, x); xx < std::min(width, x + w); ++xx) px[yy * width + xx] = c;
  };
  std::mt19937 rng(seed);
  fill(0, 0, width, height, 0xf4f4f0);
  for (int line = 0; line < height / 18; ++line)
    for (int x = 8; x < width - 8; x += 9)
      if (rng() % 2 == 0) fill(x, line * 18 + 4, 2 + rng() % 5, 6 + rng() % 6, 0x202020);
  for (int i = 0; i < 3; ++i)
    fill(int(rng() % width), int(rng() % height), 100 + rng() % 200, 50 + rng() % 100, rng() & 0xffffff);
  return p;
}

Picture flatPicture(int width, int height, quint32 colour) {
  Picture p{width, height, QByteArray(width * height * 4, Qt::Uninitialized)};
  auto* px = reinterpret_cast<quint32*>(p.bgrx.data());
  std::fill(px, px + width * height, colour);
  return p;
}

struct Decoded {
  int width = 0;
  int height = 0;
  QByteArray bgrx;
};

double psnr(const Picture& sent, const Decoded& got) {
  double sum = 0;
  for (qsizetype i = 0; i < sent.bgrx.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(uchar(sent.bgrx[i])) - double(uchar(got.bgrx[i]));
    sum += d * d;
  }
  const double mse = sum / (double(sent.width) * sent.height * 3);
  return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// branch → decoder → BGRx appsink; frames are pushed and the decoded ones pulled in order.
class EncodeDecodeLoop {
 public:
  explicit EncodeDecodeLoop(int bitrateBps) {
    gst_init(nullptr, nullptr);
    _pipeline = gst_pipeline_new(nullptr);
    GstRtcOptions options;
    options.initialBitrateBps = bitrateBps;
    _branch = std::make_unique<H264EncodeBranch>(GST_BIN(_pipeline), options);
    GstElement* dec = gst_element_factory_make("avdec_h264", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
    _sink = gst_element_factory_make("appsink", nullptr);
    if (!dec || !convert || !caps || !_sink) throw std::runtime_error("decoder elements missing");
    // One decoding thread, so each picture comes out before the next goes in.
    g_object_set(dec, "max-threads", 1, nullptr);
    GstCaps* bgrx = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(caps, "caps", bgrx, nullptr);
    gst_caps_unref(bgrx);
    g_object_set(_sink, "sync", FALSE, "max-buffers", 0u, nullptr);
    gst_bin_add_many(GST_BIN(_pipeline), dec, convert, caps, _sink, nullptr);
    if (!gst_element_link_many(_branch->output(), dec, convert, caps, _sink, nullptr))
      throw std::runtime_error("cannot link the decoder");
    gst_element_set_state(_pipeline, GST_STATE_PLAYING);
  }
  ~EncodeDecodeLoop() {
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    _branch.reset();
    gst_object_unref(_pipeline);
  }

  H264EncodeBranch& branch() { return *_branch; }
  GstElement* encoder() const {
    GstElement* found = nullptr;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(_pipeline));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* e = GST_ELEMENT(g_value_get_object(&item));
      if (g_str_equal(GST_OBJECT_NAME(gst_element_get_factory(e)), "x264enc")) found = e;
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
  }

  void push(const Picture& p, bool refine = false) {
    ASSERT_TRUE(_branch->pushBgrx(reinterpret_cast<const uchar*>(p.bgrx.constData()), p.width * 4, p.width,
                                  p.height, p.width, p.height, refine));
  }
  // The next decoded picture; waits for it (a missing one fails the test, it is no timing).
  Decoded pull() {
    Decoded out;
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(_sink), 10 * GST_SECOND);
    EXPECT_NE(sample, nullptr) << "no decoded picture";
    if (!sample) return out;
    const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(s, "width", &out.width);
    gst_structure_get_int(s, "height", &out.height);
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    out.bgrx = QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    return out;
  }

 private:
  GstElement* _pipeline = nullptr;
  GstElement* _sink = nullptr;
  std::unique_ptr<H264EncodeBranch> _branch;
};

TEST(GstEncodeBranchTest, APresetChangeStartsWithASharpKeyFrameAtTheNewSize) {
  // "low" (1280×720, 800 kbit/s) with a busy picture, then "high"'s bitrate and a capture of
  // another size: the first picture of the new size must be a key frame about as sharp as the
  // new preset makes that picture once it has settled, not a coarse one sharpening for seconds.
  EncodeDecodeLoop loop(800'000);
  loop.branch().setFrameRate(15);
  for (unsigned i = 0; i < 10; ++i) {
    loop.push(textPicture(1280, 720, i));
    loop.pull();
  }
  const qint64 keyFramesBefore = loop.branch().keyFramesEncoded();
  loop.branch().setBitrate(5'000'000);
  loop.branch().setFrameRate(30);
  const Picture after = textPicture(1920, 1080, 99);
  loop.push(after);
  const Decoded first = loop.pull();
  ASSERT_EQ(first.width, 1920);
  ASSERT_EQ(first.height, 1080);
  EXPECT_EQ(loop.branch().keyFramesEncoded(), keyFramesBefore + 1);
  const double firstDb = psnr(after, first);
  double settledDb = firstDb;
  for (int i = 0; i < 8; ++i) {
    loop.push(after);
    settledDb = psnr(after, loop.pull());
  }
  EXPECT_GE(firstDb, settledDb - 4) << "first " << firstDb << " dB, settled " << settledDb << " dB";
}

TEST(GstEncodeBranchTest, FramesQueuedBeforeASizeChangeKeepTheirOwnSize) {
  // Frames still queued for the encoder when the size changes (a capture restarting at another
  // size) must reach the viewer at the size they were taken at, never stretched to the new one.
  EncodeDecodeLoop loop(2'000'000);
  GstElement* enc = loop.encoder();
  ASSERT_NE(enc, nullptr);
  GstPad* encSink = gst_element_get_static_pad(enc, "sink");
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
  } gate;
  const gulong block = gst_pad_add_probe(
      encSink, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* g = static_cast<Gate*>(data);
        std::lock_guard<std::mutex> lock(g->lock);
        g->held = true;
        g->changed.notify_all();
        return GST_PAD_PROBE_OK;
      },
      &gate, nullptr);
  const Picture red = flatPicture(1280, 720, 0xd02020);
  const Picture green = flatPicture(1024, 768, 0x20c040);
  loop.push(red);
  {
    // The first red frame is at the encoder's door, the second waits in the source queue.
    std::unique_lock<std::mutex> lock(gate.lock);
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.held; }));
  }
  loop.push(red);
  loop.push(green);
  gst_pad_remove_probe(encSink, block);
  gst_object_unref(encSink);

  // Every picture shows what was taken at its size (the queue may drop the older red one).
  for (int i = 0; i < 3; ++i) {
    const Decoded got = loop.pull();
    const bool newSize = got.width == green.width && got.height == green.height;
    if (!newSize) {
      ASSERT_EQ(got.width, red.width);
      ASSERT_EQ(got.height, red.height);
      EXPECT_GT(psnr(red, got), 20) << "picture " << i;
      continue;
    }
    EXPECT_GT(psnr(green, got), 20) << "the first picture of the new size is the new picture";
    return;
  }
  ADD_FAILURE() << "the picture of the new size never came";
}

}  // namespace
}  // namespace halvoren::rtc
