#include "rtc/gst/gst_remote_audio.h"

#include "rtc/rtc_types.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>

namespace halvoren::rtc {

namespace {
GstElement* make(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) throw RtcError(QStringLiteral("missing GStreamer element %1").arg(QLatin1String(factory)));
  return e;
}

using Tap = std::function<void(const QByteArray&)>;

// The session's sound server, as the host's capture finds it (PipeWire's pulse server
// included); without one nothing is asked to start one.
bool pulseServerRuns() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return qEnvironmentVariableIsSet("PULSE_SERVER") ||
         (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pulse/native")));
}

// An output that cannot open its device would stop the whole connection's reception (its
// refusal travels upstream to the network source, picture included), so it is opened here
// first; without a device the sound is decoded and dropped.
GstElement* makeOutput() {
  if (pulseServerRuns()) {
    GstElement* device = gst_element_factory_make("pulsesink", nullptr);
    if (device) {
      g_object_set(device, "buffer-time", gint64(60000), "latency-time", gint64(10000), "client-name",
                   "Halvoren", nullptr);
      gst_object_ref_sink(device);
      const bool opens = gst_element_set_state(device, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
      gst_element_set_state(device, GST_STATE_NULL);
      if (opens) {
        g_object_set(device, "sync", FALSE, nullptr);
        return device;
      }
      gst_object_unref(device);
    }
  }
  qWarning().noquote() << "[rtc] no sound output for this session: the host's sound is dropped";
  GstElement* none = make("fakesink");
  gst_object_ref_sink(none);
  g_object_set(none, "sync", FALSE, nullptr);
  return none;
}
}  // namespace

GstRemoteAudio::GstRemoteAudio(GstElement* pipeline, const GstRtcOptions& options, QObject* parent)
    : RemoteAudio(parent) {
  GstElement* queue = make("queue");
  GstElement* depay = make("rtpopusdepay");
  GstElement* decoder = make("opusdec");
  GstElement* convert = make("audioconvert");
  GstElement* resample = make("audioresample");
  GstElement* caps = make("capsfilter");
  GstElement* gain = make("volume");
  // Before the device the queue holds at most 60 ms and drops the oldest, so a device that
  // runs slower than the host's clock cannot make the sound lag further and further behind.
  GstElement* outQueue = make("queue");
  g_object_set(outQueue, "max-size-time", guint64(60 * GST_MSECOND), "max-size-buffers", guint(0),
               "max-size-bytes", guint(0), nullptr);
  gst_util_set_object_arg(G_OBJECT(outQueue), "leaky", "downstream");
  g_object_set(decoder, "plc", TRUE, "use-inband-fec", TRUE, nullptr);
  GstCaps* pcm = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2");
  g_object_set(caps, "caps", pcm, nullptr);
  gst_caps_unref(pcm);

  GstElement* sink = nullptr;
  if (options.audioTap) {
    sink = make("appsink");
    g_object_set(sink, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &GstRemoteAudio::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new Tap(options.audioTap),
                               [](gpointer p) { delete static_cast<Tap*>(p); });
  } else {
    // Played as it arrives: the picture is shown as it arrives too, so the two stay together
    // without the jitter buffer's full latency in front of the sound. The device keeps a short
    // buffer of its own.
    sink = makeOutput();
  }
  const bool ownsSink = !options.audioTap;
  gst_bin_add_many(GST_BIN(pipeline), queue, depay, decoder, convert, resample, caps, gain, outQueue, sink,
                   nullptr);
  if (ownsSink) gst_object_unref(sink);  // the bin holds it now
  if (!gst_element_link_many(queue, depay, decoder, convert, resample, caps, gain, outQueue, sink, nullptr))
    throw RtcError(QStringLiteral("cannot link the audio receiver"));
  for (GstElement* e : {queue, depay, decoder, convert, resample, caps, gain, outQueue, sink})
    gst_element_sync_state_with_parent(e);
  _queue = queue;
  _gain = gain;
}

GstPad* GstRemoteAudio::sinkPad() const {
  return gst_element_get_static_pad(_queue, "sink");
}

void GstRemoteAudio::setMuted(bool muted) {
  _muted = muted;
  g_object_set(_gain, "mute", gboolean(muted), nullptr);
}

void GstRemoteAudio::setVolume(double volume) {
  _volume = std::clamp(volume, 0.0, 1.0);
  g_object_set(_gain, "volume", _volume, nullptr);
}

GstFlowReturn GstRemoteAudio::onSample(GstAppSink* sink, gpointer tap) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const QByteArray pcm(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
      gst_buffer_unmap(buffer, &map);
      (*static_cast<Tap*>(tap))(pcm);
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace halvoren::rtc
