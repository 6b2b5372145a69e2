#include "rtc/gst/h264_encode_branch.h"

#include "rtc/gst/i420_conversion.h"
#include "rtc/rtc_types.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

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
}  // namespace

H264EncodeBranch::H264EncodeBranch(GstBin* bin, const GstRtcOptions& options) {
  GstElement* appsrc = make("appsrc");
  GstElement* convert = make("videoconvert");
  GstElement* scale = make("videoscale");
  GstElement* scaleCaps = make("capsfilter");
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
  // The rate-control buffer bounds the largest frame (a key frame, a full-screen change): 250 ms
  // of the bitrate, not the default 600, since nothing paces a frame's packets onto the wire
  // and a router's queue is often no deeper than that.
  g_object_set(enc, "vbv-buf-capacity", guint(250), "key-int-max", guint(300), "bitrate",
               guint(std::max(1, options.initialBitrateBps / 1000)), "threads",
               guint(std::max(0, options.encoderThreads)), nullptr);
  setCaps(h264Caps, "video/x-h264,profile=constrained-baseline");

  _appsrc = GstRef<GstElement>::ref(appsrc);
  _convert = GstRef<GstElement>::ref(convert);
  _scale = GstRef<GstElement>::ref(scale);
  _scaleCaps = GstRef<GstElement>::ref(scaleCaps);
  _encoder = GstRef<GstElement>::ref(enc);
  _h264Caps = GstRef<GstElement>::ref(h264Caps);

  gst_bin_add_many(bin, appsrc, convert, scale, scaleCaps, enc, h264Caps, nullptr);
  if (!gst_element_link_many(appsrc, convert, scale, scaleCaps, enc, h264Caps, nullptr))
    throw RtcError(QStringLiteral("cannot link the video encoder"));

  GstPad* encSrc = gst_element_get_static_pad(enc, "src");
  _probe =
      gst_pad_add_probe(encSrc, GST_PAD_PROBE_TYPE_BUFFER, &H264EncodeBranch::countEncoded, this, nullptr);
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
  for (const GstRef<GstElement>* e : {&_appsrc, &_convert, &_scale, &_scaleCaps, &_encoder, &_h264Caps})
    gst_element_sync_state_with_parent(e->get());
}

GstPadProbeReturn H264EncodeBranch::countEncoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<H264EncodeBranch*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  self->_framesEncoded.fetch_add(1);
  if (buffer && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
    self->_keyFramesEncoded.fetch_add(1);
  return GST_PAD_PROBE_OK;
}

void H264EncodeBranch::setBitrate(int bps) {
  // x264enc takes kbit/s and both it and the VBV buffer may change while playing.
  g_object_set(_encoder.get(), "bitrate", guint(std::max(16, bps / 1000)), nullptr);
}

void H264EncodeBranch::requestKeyFrame() {
  GstPad* src = gst_element_get_static_pad(_encoder.get(), "src");
  gst_pad_send_event(src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(src);
}

void H264EncodeBranch::applyCaps(int width, int height, int outWidth, int outHeight) {
  // zerolatency makes x264 take a constant rate and count every frame as 1/rate seconds of
  // bitrate, whatever its timestamp says. Frames come at most at the sender's rate limit, so
  // that is the rate declared: a fixed 30 gave a 15-frame stream half its bitrate and left the
  // picture after a change coarse. (A variable rate, 0/1, would make x264 hold every frame
  // until the next one arrives to learn its duration: on a still screen, forever.)
  const int fps = _declaredFps.load();
  GstCaps* in = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                    width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, fps,
                                    1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  gst_app_src_set_caps(GST_APP_SRC(_appsrc.get()), in);
  gst_caps_unref(in);
  GstCaps* out = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, outWidth, "height", G_TYPE_INT,
                                     outHeight, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(_scaleCaps.get(), "caps", out, nullptr);
  gst_caps_unref(out);
  _capsWidth = width;
  _capsHeight = height;
  _capsOutWidth = outWidth;
  _capsOutHeight = outHeight;
  _capsFps = fps;
}

void H264EncodeBranch::setFrameRate(double fps) {
  _declaredFps.store(std::clamp(int(std::lround(fps > 0 ? fps : 30)), 1, 60));
}

bool H264EncodeBranch::pushBgrx(const uchar* bgrx, int stride, int width, int height, int outWidth,
                                int outHeight) {
  GstVideoInfo info;
  if (!bgrx || width <= 0 || height <= 0 || stride < width * 4 || outWidth <= 0 || outHeight <= 0 ||
      !gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(width), guint(height)))
    return false;
  if (width != _capsWidth || height != _capsHeight || outWidth != _capsOutWidth ||
      outHeight != _capsOutHeight || _declaredFps.load() != _capsFps)
    applyCaps(width, height, outWidth, outHeight);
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
  const bool converted = bgrxToI420(bgrx, stride, width, height, planes);
  gst_buffer_unmap(buffer, &map);
  if (!converted) {
    gst_buffer_unref(buffer);
    return false;
  }
  gst_app_src_push_buffer(GST_APP_SRC(_appsrc.get()), buffer);
  return true;
}

}  // namespace halvoren::rtc
