// How fast a still picture reaches full quality after a full-screen change, through the video
// sender's own encoding branch and a decoder. A busy picture plays at the "low" preset (1280×720,
// 15 frames a second, 800 kbit/s) for two seconds, then a different busy picture arrives and the
// screen stays still: the capture's two refinement repeats 150 ms apart follow, then the idle
// repeat a second later. Each decoded picture is compared with what was sent (PSNR over BGR).
// Last line: converge_psnr_first_db=… converge_psnr_500ms_db=… converge_psnr_idle_db=…
// Usage: bench_converge [bitrate_kbps=800] [fps=15] [text|flat]  (flat: whole-screen colour changes)
#include "rtc/gst/h264_encode_branch.h"

#include <QByteArray>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

using namespace halvoren;

namespace {

constexpr int W = 1280, H = 720;

// A desktop-like picture: two pages of small "glyphs" (text) and a few flat panels.
bool flatPictures = false;

QByteArray busyPicture(std::mt19937& rng) {
  QByteArray data(W * H * 4, Qt::Uninitialized);
  auto* px = reinterpret_cast<quint32*>(data.data());
  auto fill = [&](int x, int y, int w, int h, quint32 c) {
    for (int yy = std::max(0, y); yy < std::min(H, y + h); ++yy)
      for (int xx = std::max(0, x); xx < std::min(W, x + w); ++xx) px[yy * W + xx] = c;
  };
  if (flatPictures) {
    fill(0, 0, W, H, rng() & 0xffffff);
    return data;
  }
  // Text: dark glyphs on a light page in the left half, light on dark in the right.
  fill(0, 0, W / 2, H, 0xf4f4f0);
  fill(W / 2, 0, W / 2, H, 0x202428);
  for (int line = 0; line < H / 16; ++line)
    for (int x = 8; x < W - 8; x += 7)
      if (rng() % 3 == 0 && (line % 5) != 4)
        fill(x, line * 16 + 4, 1 + rng() % 4, 4 + rng() % 6, x < W / 2 ? 0x181818 : 0xe0e0e0);
  // A few flat panels in random colours on top.
  for (int i = 0; i < 4; ++i)
    fill(int(rng() % W), int(rng() % H), 80 + rng() % 300, 40 + rng() % 200, rng() & 0xffffff);
  return data;
}

double psnr(const QByteArray& a, const uchar* b, int bStride) {
  double sum = 0;
  for (int y = 0; y < H; ++y) {
    const auto* ra = reinterpret_cast<const uchar*>(a.constData()) + y * W * 4;
    const uchar* rb = b + y * bStride;
    for (int x = 0; x < W * 4; ++x) {
      if (x % 4 == 3) continue;
      const double d = double(ra[x]) - double(rb[x]);
      sum += d * d;
    }
  }
  const double mse = sum / (double(W) * H * 3);
  return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class Loop {
 public:
  Loop(int kbps, int fps) {
    _pipeline = gst_pipeline_new("converge");
    rtc::GstRtcOptions options;
    options.initialBitrateBps = kbps * 1000;
    _branch = std::make_unique<rtc::H264EncodeBranch>(GST_BIN(_pipeline), options);
    _branch->setFrameRate(fps);
    GstElement* dec = gst_element_factory_make("avdec_h264", nullptr);
    // One decoding thread: frame threads would hand each picture out several frames late.
    if (dec) g_object_set(dec, "max-threads", 1, nullptr);
    GstElement* conv = gst_element_factory_make("videoconvert", nullptr);
    GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
    _sink = gst_element_factory_make("appsink", nullptr);
    if (!dec || !conv || !caps || !_sink) {
      std::fprintf(stderr, "decoder elements missing\n");
      std::exit(1);
    }
    GstCaps* bgrx = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(caps, "caps", bgrx, nullptr);
    gst_caps_unref(bgrx);
    g_object_set(_sink, "sync", FALSE, "emit-signals", FALSE, "max-buffers", 0u, nullptr);
    gst_bin_add_many(GST_BIN(_pipeline), dec, conv, caps, _sink, nullptr);
    if (!gst_element_link_many(_branch->output(), dec, conv, caps, _sink, nullptr)) {
      std::fprintf(stderr, "cannot link the decoder\n");
      std::exit(1);
    }
    gst_element_set_state(_pipeline, GST_STATE_PLAYING);
  }
  ~Loop() {
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    _branch.reset();
    gst_object_unref(_pipeline);
  }
  // Encodes and decodes one picture; its PSNR against the source.
  double roundTrip(const QByteArray& picture, bool refine = false) {
    _branch->pushBgrx(reinterpret_cast<const uchar*>(picture.constData()), W * 4, W, H, W, H, refine);
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(_sink), 5 * GST_SECOND);
    if (!sample) {
      std::fprintf(stderr, "no decoded frame\n");
      std::exit(1);
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    const double value = psnr(picture, map.data, W * 4);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    return value;
  }

 private:
  GstElement* _pipeline = nullptr;
  GstElement* _sink = nullptr;
  std::unique_ptr<rtc::H264EncodeBranch> _branch;
};

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const int kbps = argc > 1 ? std::atoi(argv[1]) : 800;
  const int fps = argc > 2 ? std::atoi(argv[2]) : 15;
  flatPictures = argc > 3 && std::strcmp(argv[3], "flat") == 0;
  std::mt19937 rng(11);
  Loop loop(kbps, fps);
  const int gapMs = 1000 / fps;
  for (int i = 0; i < 2 * fps; ++i) {
    loop.roundTrip(busyPicture(rng));
    sleepMs(gapMs);
  }
  const QByteArray still = busyPicture(rng);
  const double first = loop.roundTrip(still);
  std::printf("change: %.1f dB\n", first);
  double at500 = first;
  for (int i = 0; i < 2; ++i) {
    sleepMs(std::max(150, gapMs));
    at500 = loop.roundTrip(still, true);
    std::printf("refinement %d: %.1f dB\n", i + 1, at500);
  }
  sleepMs(1000);
  const double idle = loop.roundTrip(still);
  std::printf("idle repeat: %.1f dB\n", idle);
  std::printf("converge_psnr_first_db=%.1f converge_psnr_500ms_db=%.1f converge_psnr_idle_db=%.1f\n", first,
              at500, idle);
  return 0;
}
