/*
 * Takes BGRx frames from a FrameSource, converts them to I420 and feeds them to an H.264 encoding
 * chain that ends at a webrtcbin sink pad. The constructor builds and starts the chain and
 * registers with the source last. From then on consumeFrame does the per-frame work, while
 * setParameters and switchSource steer it from the loop. Scale, frame rate limit and the active
 * flag cross between the threads under _lock; sizes, counts and the detached flag are atomics.
 * After detach() no new frame is accepted.
 */
#include "rtc/gst/gst_video_sender.h"

#include "rtc/gst/i420_conversion.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QDebug>
#include <QMutexLocker>

#include <cmath>

namespace halvoren::rtc {

namespace {
// Throws instead of returning null, so the constructor can configure each element without checking
// it.
GstElement* make(const char* factory, const char* name = nullptr) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (!e) throw RtcError(QStringLiteral("missing GStreamer element %1").arg(QLatin1String(factory)));
  return e;
}

// Rounds to the nearest even number, because I420 stores colour at half the width and height. 1280
// / 1.5 = 853.33 gives 854, and anything that would round to 0 gives 2.
int evenAtLeast2(double v) {
  return std::max(2, int(std::lround(v / 2.0)) * 2);
}
}  // namespace

GstVideoSender::GstVideoSender(GstElement* pipeline, GstElement* webrtc, FrameSource* source,
                               const GstRtcOptions& options, QObject* parent)
    : VideoSender(parent), _source(source), _pipeline(pipeline) {
  GstElement* appsrc = make("appsrc");
  GstElement* convert = make("videoconvert");
  GstElement* scale = make("videoscale");
  GstElement* scaleCaps = make("capsfilter");
  GstElement* enc = make("x264enc");
  GstElement* h264Caps = make("capsfilter");
  GstElement* pay = make("rtph264pay");
  GstElement* rtpCaps = make("capsfilter");

  // The source queue holds at most two frames and drops the oldest: a frame that waited
  // longer is stale on an interactive screen, and memory must not grow when the encoder lags.
  g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-buffers",
               guint64(2), nullptr);
  gst_util_set_object_arg(G_OBJECT(appsrc), "leaky-type", "downstream");
  gst_util_set_object_arg(G_OBJECT(enc), "tune", "zerolatency");
  gst_util_set_object_arg(G_OBJECT(enc), "speed-preset", "ultrafast");
  // The encoder counts in kbit/s, so a rate below 1000 bit/s would divide down to 0; the floor
  // keeps it at 1. Zero threads lets x264 choose the number itself.
  g_object_set(enc, "key-int-max", guint(300), "bitrate",
               guint(std::max(1, options.initialBitrateBps / 1000)), "threads",
               guint(std::max(0, options.encoderThreads)), nullptr);
  GstCaps* caps = gst_caps_from_string("video/x-h264,profile=constrained-baseline");
  g_object_set(h264Caps, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // Repeats the parameter sets with every IDR frame, so a receiver that starts or recovers there
  // has all it needs to decode.
  g_object_set(pay, "config-interval", -1, nullptr);
  gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
  caps = gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000");
  g_object_set(rtpCaps, "caps", caps, nullptr);
  gst_caps_unref(caps);

  // These three are needed after construction: consumeFrame uses the source and the scale caps,
  // applyBitrate and requestKeyFrame the encoder.
  _appsrc = GstRef<GstElement>::ref(appsrc);
  _scaleCaps = GstRef<GstElement>::ref(scaleCaps);
  _encoder = GstRef<GstElement>::ref(enc);

  gst_bin_add_many(GST_BIN(pipeline), appsrc, convert, scale, scaleCaps, enc, h264Caps, pay, rtpCaps,
                   nullptr);
  if (!gst_element_link_many(appsrc, convert, scale, scaleCaps, enc, h264Caps, pay, rtpCaps, nullptr))
    throw RtcError(QStringLiteral("cannot link the video branch"));
  // Linking the payloader requests sink_N, which creates the transceiver. Adding a
  // transceiver first would give a second, unused video section (a matching bug in this
  // webrtcbin), so the pad's own transceiver is made send-only instead.
  GstPad* rtpSrc = gst_element_get_static_pad(rtpCaps, "src");
  GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
  if (!sink || gst_pad_link(rtpSrc, sink) != GST_PAD_LINK_OK) {
    gst_object_unref(rtpSrc);
    if (sink) gst_object_unref(sink);
    throw RtcError(QStringLiteral("cannot link the video branch to webrtcbin"));
  }
  gst_object_unref(rtpSrc);
  // Reading an object property returns a new reference, which the destructor gives back.
  g_object_get(sink, "transceiver", &_transceiver, nullptr);
  gst_object_unref(sink);
  if (_transceiver)
    g_object_set(_transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);

  GstPad* encSrc = gst_element_get_static_pad(enc, "src");
  gst_pad_add_probe(encSrc, GST_PAD_PROBE_TYPE_BUFFER, &GstVideoSender::countEncoded, this, nullptr);
  gst_object_unref(encSrc);

  for (GstElement* e : {appsrc, convert, scale, scaleCaps, enc, h264Caps, pay, rtpCaps})
    gst_element_sync_state_with_parent(e);

  RtcEncodingParameters enc0;
  enc0.maxBitrateBps = options.initialBitrateBps;
  _parameters.encodings = {enc0};
  // Registered last because frames may arrive on another thread at once, and consumeFrame needs
  // the elements to be in place.
  if (_source) _source->addSink(this);
}

GstVideoSender::~GstVideoSender() {
  detach();
  if (_transceiver) gst_object_unref(_transceiver);
}

void GstVideoSender::detach() {
  // The flag goes up before the sink is removed, so a frame delivered in between is turned away at
  // the top of consumeFrame. It also makes setParameters and replaceSource throw, and
  // requestKeyFrame do nothing.
  _detached = true;
  if (_source) _source->removeSink(this);
}

// Sits on the encoder's output, so it counts encoded frames rather than captured ones. A buffer
// without the delta flag can be decoded by itself and counts as a key frame as well.
GstPadProbeReturn GstVideoSender::countEncoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<GstVideoSender*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  self->_framesEncoded.fetch_add(1);
  if (buffer && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
    self->_keyFramesEncoded.fetch_add(1);
  return GST_PAD_PROBE_OK;
}

RtcSendParameters GstVideoSender::getParameters() const {
  return _parameters;
}

Task<void> GstVideoSender::setParameters(RtcSendParameters parameters) {
  // All checks come before the first change, so a rejected call leaves the encoder and the stored
  // parameters as they were.
  if (_detached) throw RtcError(QStringLiteral("sender is closed"));
  if (parameters.encodings.isEmpty()) throw RtcError(QStringLiteral("no encodings"));
  const RtcEncodingParameters& e = parameters.encodings.front();
  if (e.scaleResolutionDownBy && *e.scaleResolutionDownBy < 1.0)
    throw RtcError(QStringLiteral("scaleResolutionDownBy below 1"));
  // Without a bitrate in the request the encoder keeps its current one. Only the first encoding is
  // applied, though the whole set is stored for getParameters.
  if (e.maxBitrateBps) applyBitrate(*e.maxBitrateBps);
  {
    QMutexLocker lock(&_lock);
    _active = e.active;
    // Missing values return to the defaults: a scale of 1 keeps the size, and a limit of 0 means
    // no limit.
    _scale = e.scaleResolutionDownBy.value_or(1.0);
    _maxFps = e.maxFramerate.value_or(0.0);
  }
  _parameters = std::move(parameters);
  co_return;
}

// Converts to kbit/s with a floor of 16: 2500000 becomes 2500, while 10000 would be 10 and is
// raised to 16.
void GstVideoSender::applyBitrate(int bps) {
  // x264enc takes kbit/s and both it and the VBV buffer may change while playing.
  g_object_set(_encoder.get(), "bitrate", guint(std::max(16, bps / 1000)), nullptr);
}

Task<void> GstVideoSender::replaceSource(FrameSource* source) {
  if (_detached) throw RtcError(QStringLiteral("sender is closed"));
  switchSource(source);
  co_return;
}

// Passing the current source changes nothing and requests no key frame. A null source is allowed
// and leaves the branch in place without input.
void GstVideoSender::switchSource(FrameSource* source) {
  if (source == _source) return;
  if (_source) _source->removeSink(this);
  _source = source;
  if (_source) {
    _source->addSink(this);
    // The receiver should not wait for the next periodic key frame to show the new picture.
    requestKeyFrame();
  }
}

void GstVideoSender::requestKeyFrame() {
  if (_detached) return;
  // Sending the event to the encoder's source pad makes it arrive as if from downstream. No
  // running time is given, so it applies as soon as possible, and TRUE asks for the stream headers
  // too.
  GstPad* src = gst_element_get_static_pad(_encoder.get(), "src");
  gst_pad_send_event(src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(src);
}

void GstVideoSender::consumeFrame(const VideoFrame& frame) {
  if (_detached) return;
  bool capsChange = false;
  int outW = 0, outH = 0;
  {
    QMutexLocker lock(&_lock);
    // Returns before the timestamp is recorded, so frames that arrive while inactive don't affect
    // the rate limit.
    if (!_active) return;
    if (_maxFps > 0 && _lastFrameUs != 0) {
      // A little slack so a source running at exactly the limit is not halved by jitter.
      const qint64 minGapUs = qint64(1e6 / _maxFps * 0.85);
      // With a limit of 30 the gap is 1000000 / 30 * 0.85, or 28333 µs: a frame 33 ms after the
      // last one passes, one after 16 ms is dropped.
      if (frame.timestampUs - _lastFrameUs < minGapUs) return;
    }
    // Set only for frames that pass the limit, so the gap is measured from the last accepted
    // frame, not from a dropped one.
    _lastFrameUs = frame.timestampUs;
    // _appliedScale starts at 0 while setParameters accepts no scale below 1, so the first
    // accepted frame sets the caps. Later ones do so only when the input size or the scale
    // changes.
    if (frame.width != _inWidth || frame.height != _inHeight || _scale != _appliedScale) {
      capsChange = true;
      _inWidth = frame.width;
      _inHeight = frame.height;
      _appliedScale = _scale;
      outW = evenAtLeast2(frame.width / _scale);
      outH = evenAtLeast2(frame.height / _scale);
    }
  }
  // The lock is already released, so setParameters never waits for these GStreamer calls; they
  // work from the frame and the local sizes.
  if (capsChange) {
    GstCaps* in =
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, frame.width,
                            "height", G_TYPE_INT, frame.height, "framerate", GST_TYPE_FRACTION, 30, 1,
                            "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    // Must come before the push below, so that the buffer is read with its own dimensions.
    gst_app_src_set_caps(GST_APP_SRC(_appsrc.get()), in);
    gst_caps_unref(in);
    GstCaps* out = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, outW, "height", G_TYPE_INT, outH,
                                       "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    g_object_set(_scaleCaps.get(), "caps", out, nullptr);
    gst_caps_unref(out);
    _outWidth = outW;
    _outHeight = outH;
  }
  // The encoder takes I420. Converting here, on the thread that delivers the capture, keeps the
  // pipeline's own converter a pass-through; the other sinks of the track still get BGRx.
  GstVideoInfo info;
  if (!frame.isValid() ||
      !gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(frame.width), guint(frame.height)))
    return;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  if (!buffer) return;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return;
  }
  I420Planes planes;
  // Plane positions and strides come from the video info because GStreamer pads rows to multiples
  // of four: a width of 1366 has a luma stride of 1368 and a chroma stride of 684.
  planes.y = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
  planes.yStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  planes.u = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 1);
  planes.uStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 1);
  planes.v = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 2);
  planes.vStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 2);
  const bool converted = bgrxToI420(frame.row(0), frame.stride, frame.width, frame.height, planes);
  // Unmapped before the buffer is passed on, since writing has to be finished by then.
  gst_buffer_unmap(buffer, &map);
  if (!converted) {
    gst_buffer_unref(buffer);
    return;
  }
  // Hands over ownership of the buffer, so it isn't unreferenced here as on the failure paths. It
  // carries no timestamp because the appsrc was set up with do-timestamp.
  gst_app_src_push_buffer(GST_APP_SRC(_appsrc.get()), buffer);
}

}  // namespace halvoren::rtc
