#include "rtc/gst/gst_audio_sender.h"

#include "rtc/rtc_types.h"

#include <gst/app/gstappsrc.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace halvoren::rtc {

namespace {

constexpr const char* kPcmCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2";

GstElement* make(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) throw RtcError(QStringLiteral("missing GStreamer element %1").arg(QLatin1String(factory)));
  return e;
}

void setCaps(GstElement* element, const char* property, const char* description) {
  GstCaps* caps = gst_caps_from_string(description);
  g_object_set(element, property, caps, nullptr);
  gst_caps_unref(caps);
}

GstPadProbeReturn countPacket(GstPad*, GstPadProbeInfo* info, gpointer counter) {
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
    (*static_cast<std::shared_ptr<std::atomic<qint64>>*>(counter))->fetch_add(1);
  return GST_PAD_PROBE_OK;
}

// The capture element, reading what the default output plays.
GstElement* makeCaptureSource(const QString& server) {
  if (server == QLatin1String("pipewire")) {
    GstElement* src = gst_element_factory_make("pipewiresrc", "soundcapture");
    if (!src) throw RtcError(QStringLiteral("missing GStreamer element pipewiresrc"));
    // A capture stream on a sink's node records what that sink plays; with no target it is
    // the default sink.
    GstStructure* props = gst_structure_new("props", "stream.capture.sink", G_TYPE_STRING, "true",
                                            "media.category", G_TYPE_STRING, "Capture", nullptr);
    g_object_set(src, "stream-properties", props, "client-name", "Halvoren", nullptr);
    gst_structure_free(props);
    return src;
  }
  GstElement* src = gst_element_factory_make("pulsesrc", "soundcapture");
  if (!src) throw RtcError(QStringLiteral("missing GStreamer element pulsesrc"));
  // The server resolves the name to the monitor of whatever its default sink is now. Small
  // fragments: every millisecond the server holds a fragment back is a millisecond of delay.
  g_object_set(src, "device", "@DEFAULT_MONITOR@", "client-name", "Halvoren", "latency-time", gint64(10000),
               "buffer-time", gint64(40000), nullptr);
  return src;
}

}  // namespace

QString audioCaptureServerFor(const QString& configured, const QString& pulseServerEnv,
                              bool pulseSocketExists, bool pipewireSocketExists) {
  if (configured == QLatin1String("pulse") || configured == QLatin1String("pipewire")) return configured;
  if (!pulseServerEnv.isEmpty() || pulseSocketExists) return QStringLiteral("pulse");
  if (pipewireSocketExists) return QStringLiteral("pipewire");
  // No server to ask: none is started on the user's behalf either.
  return {};
}

GstAudioSender::GstAudioSender(GstElement* pipeline, GstElement* webrtc, const GstRtcOptions& options,
                               QObject* parent)
    : AudioSender(parent), _options(options) {
  // Named so that the threads they run on (the encoder's, the capture's) can be told apart.
  GstElement* appsrc = gst_element_factory_make("appsrc", "soundsrc");
  if (!appsrc) throw RtcError(QStringLiteral("missing GStreamer element appsrc"));
  GstElement* encoder = make("opusenc");
  GstElement* pay = make("rtpopuspay");
  GstElement* rtpCaps = make("capsfilter");
  setCaps(appsrc, "caps", kPcmCaps);
  // A stale fragment is worth less than a gap: the queue holds a few and drops the oldest.
  g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-buffers",
               guint64(8), nullptr);
  gst_util_set_object_arg(G_OBJECT(appsrc), "leaky-type", "downstream");
  // In-band FEC lets the receiver rebuild a lost frame from the next one; DTX sends next to
  // nothing while the host is silent, and the payloader drops the empty frames it makes.
  gst_util_set_object_arg(G_OBJECT(encoder), "frame-size", options.audioFrameMs == 20 ? "20" : "10");
  gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "generic");
  g_object_set(encoder, "bitrate", gint(64000), "inband-fec", TRUE, "dtx", TRUE, "packet-loss-percentage",
               gint(5), nullptr);
  g_object_set(pay, "dtx", TRUE, nullptr);
  setCaps(rtpCaps, "caps",
          "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
          "encoding-params=(string)2");

  gst_bin_add_many(GST_BIN(pipeline), appsrc, encoder, pay, rtpCaps, nullptr);
  if (!gst_element_link_many(appsrc, encoder, pay, rtpCaps, nullptr))
    throw RtcError(QStringLiteral("cannot link the audio encoder"));
  GstPad* paySrc = gst_element_get_static_pad(pay, "src");
  gst_pad_add_probe(paySrc, GST_PAD_PROBE_TYPE_BUFFER, &countPacket, new std::shared_ptr(_packets),
                    [](gpointer p) { delete static_cast<std::shared_ptr<std::atomic<qint64>>*>(p); });
  gst_object_unref(paySrc);
  // The same webrtcbin matching bug as for video: the requested pad's own transceiver is made
  // send-only rather than adding one first.
  GstPad* rtpSrc = gst_element_get_static_pad(rtpCaps, "src");
  GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
  if (!sink || gst_pad_link(rtpSrc, sink) != GST_PAD_LINK_OK) {
    gst_object_unref(rtpSrc);
    if (sink) gst_object_unref(sink);
    throw RtcError(QStringLiteral("cannot link the audio branch to webrtcbin"));
  }
  gst_object_unref(rtpSrc);
  g_object_get(sink, "transceiver", &_transceiver, nullptr);
  gst_object_unref(sink);
  if (_transceiver)
    g_object_set(_transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  for (GstElement* e : {appsrc, encoder, pay, rtpCaps}) gst_element_sync_state_with_parent(e);
  _appsrc = appsrc;
  _encoder = encoder;
}

GstAudioSender::~GstAudioSender() {
  detach();
  if (_transceiver) gst_object_unref(_transceiver);
}

void GstAudioSender::detach() {
  _detached = true;
  setCapturing(false);
}

void GstAudioSender::setBitrate(int bitsPerSecond) {
  if (_encoder) g_object_set(_encoder, "bitrate", gint(std::clamp(bitsPerSecond, 6000, 510000)), nullptr);
}

void GstAudioSender::setCapturing(bool on) {
  if (on && (_capture || _detached)) return;
  if (!on) {
    if (!_capture) return;
    // Waits for the capture thread, so no fragment reaches the appsrc afterwards.
    gst_element_set_state(_capture, GST_STATE_NULL);
    gst_object_unref(_capture);
    _capture = nullptr;
    return;
  }
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QString server = audioCaptureServerFor(
      _options.audioCaptureServer, qEnvironmentVariable("PULSE_SERVER"),
      !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pulse/native")),
      !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pipewire-0")));
  if (server.isEmpty()) {
    qWarning().noquote() << "[rtc] no sound server for this session: the host's sound is not sent";
    return;
  }
  GstElement* capture = gst_pipeline_new("audio-capture");
  try {
    GstElement* src = makeCaptureSource(server);
    gst_bin_add(GST_BIN(capture), src);
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    GstElement* caps = make("capsfilter");
    GstElement* sink = make("appsink");
    gst_bin_add_many(GST_BIN(capture), convert, resample, caps, sink, nullptr);
    setCaps(caps, "caps", kPcmCaps);
    g_object_set(sink, "sync", FALSE, "max-buffers", guint(8), "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &GstAudioSender::onCaptured;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                               new CaptureHook{GST_ELEMENT(gst_object_ref(_appsrc)), _capturedBytes},
                               [](gpointer p) {
                                 auto* hook = static_cast<CaptureHook*>(p);
                                 gst_object_unref(hook->appsrc);
                                 delete hook;
                               });
    if (!gst_element_link_many(src, convert, resample, caps, sink, nullptr))
      throw RtcError(QStringLiteral("cannot link the sound capture"));
  } catch (const RtcError& e) {
    gst_object_unref(capture);
    qWarning().noquote() << "[rtc] sound capture unavailable:" << e.what();
    return;
  }
  if (gst_element_set_state(capture, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(capture, GST_STATE_NULL);
    gst_object_unref(capture);
    qWarning().noquote() << "[rtc] sound capture through" << server << "did not start";
    return;
  }
  qDebug().noquote() << "[rtc] capturing sound through" << server;
  _capture = capture;
}

GstFlowReturn GstAudioSender::onCaptured(GstAppSink* sink, gpointer data) {
  auto* hook = static_cast<CaptureHook*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
    hook->bytes->fetch_add(qint64(gst_buffer_get_size(buffer)));
    // Stamped again on entry, on the connection's clock, so sound and picture share one.
    GstBuffer* copy = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(hook->appsrc), copy);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace halvoren::rtc
