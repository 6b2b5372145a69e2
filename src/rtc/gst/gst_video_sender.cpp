#include "rtc/gst/gst_video_sender.h"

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
    : VideoSender(parent),
      _source(source),
      _pipeline(pipeline),
      _branch(std::make_unique<H264EncodeBranch>(GST_BIN(pipeline), options)),
      _pacer(std::make_unique<RtpPacer>(GST_BIN(pipeline), options.initialBitrateBps)) {
  GstElement* pay = make("rtph264pay");
  GstElement* rtpCaps = make("capsfilter");
  g_object_set(pay, "config-interval", -1, nullptr);
  gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
  GstCaps* caps =
      gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000");
  g_object_set(rtpCaps, "caps", caps, nullptr);
  gst_caps_unref(caps);

  gst_bin_add_many(GST_BIN(pipeline), pay, rtpCaps, nullptr);
  if (!gst_element_link_many(_branch->output(), pay, rtpCaps, _pacer->element(), nullptr))
    throw RtcError(QStringLiteral("cannot link the video branch"));
  // Linking the payloader requests sink_N, which creates the transceiver. Adding a
  // transceiver first would give a second, unused video section (a matching bug in this
  // webrtcbin), so the pad's own transceiver is made send-only instead.
  GstPad* rtpSrc = gst_element_get_static_pad(_pacer->element(), "src");
  GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
  if (!sink || gst_pad_link(rtpSrc, sink) != GST_PAD_LINK_OK) {
    gst_object_unref(rtpSrc);
    if (sink) gst_object_unref(sink);
    throw RtcError(QStringLiteral("cannot link the video branch to webrtcbin"));
  }
  gst_object_unref(rtpSrc);
  g_object_get(sink, "transceiver", &_transceiver, nullptr);
  gst_object_unref(sink);
  // do-nack offers NACK with retransmission (RTX) next to the PLI and FIR feedback webrtcbin
  // always offers; a lost packet is then sent again instead of breaking every frame up to the
  // next key frame.
  if (_transceiver)
    g_object_set(_transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "do-nack", TRUE,
                 nullptr);

  _branch->syncStateWithParent();
  for (GstElement* e : {pay, rtpCaps, _pacer->element()}) gst_element_sync_state_with_parent(e);

  RtcEncodingParameters enc0;
  enc0.maxBitrateBps = options.initialBitrateBps;
  _parameters.encodings = {enc0};
  if (_source) _source->addSink(this);
}

GstVideoSender::~GstVideoSender() {
  detach();
  if (_transceiver) gst_object_unref(_transceiver);
}

void GstVideoSender::detach() {
  _detached = true;
  _pacer->stop();
  if (_source) _source->removeSink(this);
}

RtcSendParameters GstVideoSender::getParameters() const {
  return _parameters;
}

Task<void> GstVideoSender::setParameters(RtcSendParameters parameters) {
  if (_detached) throw RtcError(QStringLiteral("sender is closed"));
  if (parameters.encodings.isEmpty()) throw RtcError(QStringLiteral("no encodings"));
  const RtcEncodingParameters& e = parameters.encodings.front();
  if (e.scaleResolutionDownBy && *e.scaleResolutionDownBy < 1.0)
    throw RtcError(QStringLiteral("scaleResolutionDownBy below 1"));
  if (e.maxBitrateBps) {
    _branch->setBitrate(*e.maxBitrateBps);
    _pacer->setBitrate(*e.maxBitrateBps);
  }
  const double maxFps = e.maxFramerate.value_or(0.0);
  // A source that paces itself holds a change until its slot; dropping frames here instead
  // would lose the change a dropped frame carries until the screen changes again.
  const bool paced = _source && _source->limitFrameRate(maxFps);
  _branch->setFrameRate(maxFps);
  {
    QMutexLocker lock(&_lock);
    _active = e.active;
    _scale = e.scaleResolutionDownBy.value_or(1.0);
    _maxFps = maxFps;
    _sourcePaced = paced;
  }
  _parameters = std::move(parameters);
  co_return;
}

Task<void> GstVideoSender::replaceSource(FrameSource* source) {
  if (_detached) throw RtcError(QStringLiteral("sender is closed"));
  switchSource(source);
  co_return;
}

void GstVideoSender::switchSource(FrameSource* source) {
  if (source == _source) return;
  if (_source) {
    _source->removeSink(this);
    _source->limitFrameRate(0);
  }
  _source = source;
  double maxFps = 0;
  {
    QMutexLocker lock(&_lock);
    maxFps = _maxFps;
  }
  const bool paced = _source && _source->limitFrameRate(maxFps);
  {
    QMutexLocker lock(&_lock);
    _sourcePaced = paced;
  }
  if (_source) {
    _source->addSink(this);
    // The receiver should not wait for the next periodic key frame to show the new picture.
    requestKeyFrame();
  }
}

void GstVideoSender::requestKeyFrame() {
  if (_detached) return;
  _branch->requestKeyFrame();
}

void GstVideoSender::consumeFrame(const VideoFrame& frame) {
  if (_detached || !frame.isValid()) return;
  int outW = 0, outH = 0;
  {
    QMutexLocker lock(&_lock);
    if (!_active) return;
    if (_maxFps > 0 && !_sourcePaced && _lastFrameUs != 0) {
      // A little slack so a source running at exactly the limit is not halved by jitter.
      const qint64 minGapUs = qint64(1e6 / _maxFps * 0.85);
      if (frame.timestampUs - _lastFrameUs < minGapUs) return;
    }
    _lastFrameUs = frame.timestampUs;
    outW = evenAtLeast2(frame.width / _scale);
    outH = evenAtLeast2(frame.height / _scale);
  }
  // The other sinks of the track still get BGRx; the encoder's I420 is made in the branch.
  if (!_branch->pushBgrx(frame.row(0), frame.stride, frame.width, frame.height, outW, outH, frame.refine))
    return;
  _outWidth = outW;
  _outHeight = outH;
}

}  // namespace halvoren::rtc
