#include "rtc/gst/h264_encode_branch.h"

#include "rtc/gst/i420_conversion.h"
#include "rtc/rtc_types.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace halvoren::rtc {

namespace {
GstElement* make(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) throw RtcError(QStringLiteral("missing GStreamer element %1").arg(QLatin1String(factory)));
  return e;
}

void setCaps(GstElement* capsfilter, const char* description) {
  GstCaps* caps = gst_caps_from_string(description);
  g_object_set(capsfilter, "caps", caps, nullptr);
  gst_caps_unref(caps);
}
qint64 steadyNowUs() {
  return g_get_monotonic_time();
}
}  // namespace

EncoderRate encoderRateFor(int bitsPerSecond, double frameSeconds, double bufferSeconds) {
  const double seconds = std::clamp(frameSeconds, 1.0 / 60, H264EncodeBranch::longestFrameSeconds);
  const double scale = seconds * H264EncodeBranch::declaredFps;
  EncoderRate rate;
  rate.kbps = guint(std::max(16L, std::lround(std::max(0, bitsPerSecond) / 1000.0 * scale)));
  // The buffer is given in milliseconds of x264's (scaled) bitrate.
  rate.vbvMs = guint(std::max(1L, std::lround(std::max(0.0, bufferSeconds) * 1000 / scale)));
  return rate;
}

H264EncodeBranch::H264EncodeBranch(GstBin* bin, const GstRtcOptions& options) {
  GstElement* appsrc = make("appsrc");
  GstElement* convert = make("videoconvert");
  GstElement* enc = make("x264enc");
  GstElement* h264Caps = make("capsfilter");

  // The source queue holds at most two frames and drops the oldest: a frame that waited
  // longer is stale on an interactive screen, and memory must not grow when the encoder lags.
  g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-buffers",
               guint64(2), nullptr);
  gst_util_set_object_arg(G_OBJECT(appsrc), "leaky-type", "downstream");
  // zerolatency encodes each frame as it arrives (no B-frames, no look-ahead queue, threads
  // work on slices of the same frame). The thread count is always set: x264's own default
  // starts so many threads on a large host that waking them costs more than they save.
  gst_util_set_object_arg(G_OBJECT(enc), "tune", "zerolatency");
  gst_util_set_object_arg(G_OBJECT(enc), "speed-preset", "ultrafast");
  // The rate-control buffer bounds the largest frame (a key frame, a full-screen change) to
  // largestFrameSeconds of the bitrate, not the default 600 ms: the pacer spreads a frame over
  // more time than that would leave for the frames after it.
  _bitrateBps = std::max(16000, options.initialBitrateBps);
  _appliedRate = encoderRateFor(_bitrateBps.load(), 1.0 / declaredFps);
  g_object_set(enc, "vbv-buf-capacity", _appliedRate.vbvMs, "key-int-max", guint(300), "bitrate",
               _appliedRate.kbps, "threads", guint(std::max(0, options.encoderThreads)), nullptr);
  setCaps(h264Caps, "video/x-h264,profile=constrained-baseline");

  _appsrc = GstRef<GstElement>::ref(appsrc);
  _convert = GstRef<GstElement>::ref(convert);
  _encoder = GstRef<GstElement>::ref(enc);
  _h264Caps = GstRef<GstElement>::ref(h264Caps);

  gst_bin_add_many(bin, appsrc, convert, enc, h264Caps, nullptr);
  if (!gst_element_link_many(appsrc, convert, enc, h264Caps, nullptr))
    throw RtcError(QStringLiteral("cannot link the video encoder"));

  GstPad* encSrc = gst_element_get_static_pad(enc, "src");
  _probe = gst_pad_add_probe(encSrc, GST_PAD_PROBE_TYPE_BUFFER, &H264EncodeBranch::countEncoded,
                             new std::shared_ptr<Counts>(_counts),
                             [](gpointer p) { delete static_cast<std::shared_ptr<Counts>*>(p); });
  gst_object_unref(encSrc);
}

H264EncodeBranch::~H264EncodeBranch() {
  // The pipeline may outlive the branch; its streaming thread must not count into freed memory.
  if (_probe) {
    GstPad* encSrc = gst_element_get_static_pad(_encoder.get(), "src");
    gst_pad_remove_probe(encSrc, _probe);
    gst_object_unref(encSrc);
  }
}

void H264EncodeBranch::syncStateWithParent() {
  for (const GstRef<GstElement>* e : {&_appsrc, &_convert, &_encoder, &_h264Caps})
    gst_element_sync_state_with_parent(e->get());
}

GstPadProbeReturn H264EncodeBranch::countEncoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
  Counts* counts = static_cast<std::shared_ptr<Counts>*>(data)->get();
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  counts->frames.fetch_add(1);
  if (buffer && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) counts->keyFrames.fetch_add(1);
  return GST_PAD_PROBE_OK;
}

void H264EncodeBranch::setBitrate(int bps) {
  _bitrateBps = std::max(16000, bps);
}

void H264EncodeBranch::applyRate(qint64 nowUs, bool refine) {
  const double minSeconds = 1.0 / std::max(1, _maxFps.load());
  const double seconds = _lastPushUs ? std::max(minSeconds, double(nowUs - _lastPushUs) / 1e6) : minSeconds;
  _lastPushUs = nowUs;
  // A refinement repeats a picture that stopped changing, so the stream goes quiet after it: it
  // may borrow that quiet time and sharpen twice as fast (the buffer still bounds its size).
  // A key frame (a restarted encoder, one asked for) is the whole picture at once: counted as
  // one frame's time with a quarter second's buffer, x264 started it at ~25 dB where the
  // picture settles at ~39 and sharpened it over seconds. It gets half a second of bits
  // instead (the pacer spreads them; the frames after it repay them).
  const EncoderRate rate =
      _keyFrameDue.exchange(false)
          ? encoderRateFor(_bitrateBps.load(), keyFrameSeconds, keyFrameSeconds)
          : encoderRateFor(_bitrateBps.load(), refine ? seconds * refineBudgetScale : seconds);
  // x264enc takes both while playing and applies them to the next frame it encodes (this one:
  // the source queue is nearly always empty). A frame's jitter is not worth a reconfiguration.
  auto apart = [](guint a, guint b) { return std::abs(double(a) - double(b)) > 0.08 * double(b); };
  const bool moved = apart(rate.kbps, _appliedRate.kbps) || apart(rate.vbvMs, _appliedRate.vbvMs);
  if (!moved) return;
  _appliedRate = rate;
  g_object_set(_encoder.get(), "bitrate", rate.kbps, "vbv-buf-capacity", rate.vbvMs, nullptr);
}

void H264EncodeBranch::requestKeyFrame() {
  _keyFrameDue = true;
  GstPad* src = gst_element_get_static_pad(_encoder.get(), "src");
  gst_pad_send_event(src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(src);
}

void H264EncodeBranch::applyCaps(int width, int height) {
  // zerolatency makes x264 take a constant rate and count every frame as 1/rate seconds of
  // bitrate, whatever its timestamp says; applyRate turns that into each frame's real duration.
  // The rate stays fixed, since a new one restarts the encoder. appsrc queues a caps change in
  // order with the frames, so the frames before it keep their size and the first one after it
  // is the first of the new size (a filter's caps set from here would apply at once, to the
  // frames still queued too, and stretch them).
  GstCaps* in = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                    width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                                    declaredFps, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  gst_app_src_set_caps(GST_APP_SRC(_appsrc.get()), in);
  gst_caps_unref(in);
  _capsWidth = width;
  _capsHeight = height;
  _keyFrameDue = true;
}

void H264EncodeBranch::setFrameRate(double fps) {
  _maxFps.store(std::clamp(int(std::lround(fps > 0 ? fps : 30)), 1, 60));
}

bool H264EncodeBranch::pushBgrx(const uchar* bgrx, int stride, int width, int height, int outWidth,
                                int outHeight, bool refine) {
  GstVideoInfo info;
  if (!bgrx || width <= 0 || height <= 0 || stride < width * 4 || outWidth <= 0 || outHeight <= 0 ||
      !gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(outWidth), guint(outHeight)))
    return false;
  // Scaled here, so every frame carries its own size into the encoder (see applyCaps).
  if (outWidth != width || outHeight != height) {
    _scaled.resize(qsizetype(outWidth) * outHeight * 4);
    auto* scaled = reinterpret_cast<uchar*>(_scaled.data());
    if (libyuv::ARGBScale(bgrx, stride, width, height, scaled, outWidth * 4, outWidth, outHeight,
                          libyuv::kFilterBox) != 0)
      return false;
    bgrx = scaled;
    stride = outWidth * 4;
  }
  if (outWidth != _capsWidth || outHeight != _capsHeight) applyCaps(outWidth, outHeight);
  applyRate(steadyNowUs(), refine);
  // A fresh buffer per frame, so a picture the encoder still holds is never written over. The
  // allocator hands the released block of an earlier frame back: measured, about ten page
  // faults per 1080p frame, not the 760 of freshly mapped memory, so a buffer pool buys nothing.
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  if (!buffer) return false;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return false;
  }
  I420Planes planes;
  planes.y = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
  planes.yStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  planes.u = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 1);
  planes.uStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 1);
  planes.v = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 2);
  planes.vStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 2);
  const bool converted = bgrxToI420(bgrx, stride, outWidth, outHeight, planes);
  gst_buffer_unmap(buffer, &map);
  if (!converted) {
    gst_buffer_unref(buffer);
    return false;
  }
  gst_app_src_push_buffer(GST_APP_SRC(_appsrc.get()), buffer);
  return true;
}

}  // namespace halvoren::rtc
