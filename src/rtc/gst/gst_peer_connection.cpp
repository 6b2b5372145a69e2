#include "rtc/gst/gst_peer_connection.h"

#include "core/async/loop_post.h"

#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>

namespace halvoren::rtc {

namespace detail {

// Shared by the connection and every piece of handler data GStreamer holds: a callback that
// arrives late (a promise answered while webrtcbin is finalised, a bus message) finds it dead
// and does nothing, instead of touching a connection that is gone.
struct Liveness {
  QMutex lock;
  bool dead = false;
  GstPeerConnection* pc = nullptr;
  QObject* bridge = nullptr;

  template <class Fn>
  void post(Fn fn) {
    QMutexLocker guard(&lock);
    if (dead) return;
    postTo(bridge, [p = pc, f = std::move(fn)]() mutable { f(p); });
  }
  bool isDead() {
    QMutexLocker guard(&lock);
    return dead;
  }
};

struct ChannelHook {
  std::shared_ptr<Liveness> live;
  quint64 key;
};

struct PromiseHook {
  std::shared_ptr<Liveness> live;
  quint64 id;
  bool stats;
};

// The receive branch for the one remote video: queue → depayloader → decoder → BGRx → appsink,
// built before negotiation so the pad webrtcbin adds later only needs linking.
class GstRemoteVideo {
 public:
  GstRemoteVideo(GstElement* pipeline, QObject* owner)
      : track(new FrameSource(QStringLiteral("remote-video"), owner)) {
    queue = gst_element_factory_make("queue", nullptr);
    GstElement* depay = gst_element_factory_make("rtph264depay", nullptr);
    GstElement* dec = gst_element_factory_make("avdec_h264", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
    sink = gst_element_factory_make("appsink", nullptr);
    if (!queue || !depay || !dec || !convert || !caps || !sink)
      throw RtcError(QStringLiteral("missing GStreamer elements for the video receiver"));
    g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    // Frame threading holds back one frame per thread; slice threads decode each frame at once.
    gst_util_set_object_arg(G_OBJECT(dec), "thread-type", "slice");
    GstCaps* bgrx = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(caps, "caps", bgrx, nullptr);
    gst_caps_unref(bgrx);
    // The appsink keeps one decoded frame at most; the renderer has its own queue of one.
    g_object_set(sink, "sync", FALSE, "max-buffers", guint(1), "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &GstRemoteVideo::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), queue, depay, dec, convert, caps, sink, nullptr);
    if (!gst_element_link_many(queue, depay, dec, convert, caps, sink, nullptr))
      throw RtcError(QStringLiteral("cannot link the video receiver"));
    for (GstElement* e : {queue, depay, dec, convert, caps, sink}) gst_element_sync_state_with_parent(e);
  }

  static GstFlowReturn onSample(GstAppSink* appsink, gpointer data) {
    auto* self = static_cast<GstRemoteVideo*>(data);
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_OK;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
      GstVideoFrame vf;
      if (gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ)) {
        VideoFrame frame;
        frame.width = GST_VIDEO_FRAME_WIDTH(&vf);
        frame.height = GST_VIDEO_FRAME_HEIGHT(&vf);
        frame.stride = frame.width * 4;
        frame.data.resize(qsizetype(frame.stride) * frame.height);
        const int srcStride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0);
        const auto* src = static_cast<const char*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0));
        for (int y = 0; y < frame.height; ++y)
          std::memcpy(frame.data.data() + qsizetype(y) * frame.stride, src + qsizetype(y) * srcStride,
                      size_t(frame.stride));
        gst_video_frame_unmap(&vf);
        using namespace std::chrono;
        frame.timestampUs = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
        self->framesDecoded.fetch_add(1);
        self->width = frame.width;
        self->height = frame.height;
        self->track->pushFrame(frame);
      }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  GstElement* queue = nullptr;
  GstElement* sink = nullptr;
  FrameSource* track;
  std::atomic<qint64> framesDecoded{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
};

namespace {

class GstTransceiver : public RtpTransceiver {
 public:
  GstTransceiver(GstWebRTCRTPTransceiver* t, VideoSender* sender, QObject* parent)
      : RtpTransceiver(parent), _t(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(t))), _sender(sender) {}
  ~GstTransceiver() override { gst_object_unref(_t); }
  QString kind() const override { return QStringLiteral("video"); }
  QString mid() const override {
    gchar* mid = nullptr;
    g_object_get(_t, "mid", &mid, nullptr);
    const QString out = QString::fromUtf8(mid);
    g_free(mid);
    return out;
  }
  QString direction() const override {
    GstWebRTCRTPTransceiverDirection d;
    g_object_get(_t, "direction", &d, nullptr);
    switch (d) {
      case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY:
        return QStringLiteral("sendonly");
      case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY:
        return QStringLiteral("recvonly");
      case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV:
        return QStringLiteral("sendrecv");
      default:
        return QStringLiteral("inactive");
    }
  }
  VideoSender* sender() const override { return _sender; }
  void setCodecPreferences(const QList<RtcCodecCapability>& codecs) override {
    // Only H.264 can be sent or received here; the preference keeps it and nothing else.
    for (const RtcCodecCapability& c : codecs) {
      if (c.mimeType.compare(QLatin1String("video/H264"), Qt::CaseInsensitive) == 0) {
        if (!_sender) {
          GstCaps* caps =
              gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000");
          g_object_set(_t, "codec-preferences", caps, nullptr);
          gst_caps_unref(caps);
        }
        return;
      }
    }
    throw RtcError(QStringLiteral("no supported codec in the preferences"));
  }

 private:
  GstWebRTCRTPTransceiver* _t;
  VideoSender* _sender;
};

QString camelCase(const char* dashed) {
  QString out;
  bool up = false;
  for (const char* p = dashed; *p; ++p) {
    if (*p == '-' || *p == '_') {
      up = true;
      continue;
    }
    out += up ? QChar::fromLatin1(*p).toUpper() : QChar::fromLatin1(*p);
    up = false;
  }
  return out;
}

QVariant toVariant(const GValue* v) {
  const GType t = G_VALUE_TYPE(v);
  if (t == G_TYPE_STRING) return QString::fromUtf8(g_value_get_string(v));
  if (t == G_TYPE_INT) return g_value_get_int(v);
  if (t == G_TYPE_UINT) return g_value_get_uint(v);
  if (t == G_TYPE_INT64) return qint64(g_value_get_int64(v));
  if (t == G_TYPE_UINT64) return quint64(g_value_get_uint64(v));
  if (t == G_TYPE_DOUBLE) return g_value_get_double(v);
  if (t == G_TYPE_FLOAT) return double(g_value_get_float(v));
  if (t == G_TYPE_BOOLEAN) return bool(g_value_get_boolean(v));
  if (G_VALUE_HOLDS_ENUM(v)) {
    GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(t));
    GEnumValue* e = g_enum_get_value(klass, g_value_get_enum(v));
    QVariant out = e ? QVariant(QString::fromUtf8(e->value_nick)) : QVariant(g_value_get_enum(v));
    g_type_class_unref(klass);
    return out;
  }
  return {};
}

QList<QVariantMap> statsFromStructure(const GstStructure* s) {
  QList<QVariantMap> out;
  const int n = gst_structure_n_fields(s);
  for (int i = 0; i < n; ++i) {
    const GValue* v = gst_structure_get_value(s, gst_structure_nth_field_name(s, i));
    if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
    const GstStructure* entry = gst_value_get_structure(v);
    QVariantMap map;
    const int m = gst_structure_n_fields(entry);
    for (int j = 0; j < m; ++j) {
      const char* name = gst_structure_nth_field_name(entry, j);
      QVariant value = toVariant(gst_structure_get_value(entry, name));
      if (value.isValid()) map.insert(camelCase(name), value);
    }
    out << map;
  }
  return out;
}

QString enumNick(GObject* obj, const char* property) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(obj), property);
  if (!spec || !G_IS_PARAM_SPEC_ENUM(spec)) return {};
  gint value = 0;
  g_object_get(obj, property, &value, nullptr);
  GEnumValue* e = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
  return e ? QString::fromUtf8(e->value_nick) : QString();
}

// The m-sections of an SDP text in order, each with its mid and first msid stream id.
struct MSection {
  QString mid;
  QString streamId;
};
QList<MSection> mSections(const QString& sdp) {
  QList<MSection> out;
  for (const QString& raw : sdp.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1String("m="))) {
      out << MSection{};
    } else if (!out.isEmpty() && line.startsWith(QLatin1String("a=mid:"))) {
      out.back().mid = line.mid(6);
    } else if (!out.isEmpty() && line.startsWith(QLatin1String("a=msid:")) && out.back().streamId.isEmpty()) {
      out.back().streamId = line.mid(7).section(QLatin1Char(' '), 0, 0);
    }
  }
  return out;
}

}  // namespace
}  // namespace detail

using detail::PromiseResult;

GstPeerConnection::GstPeerConnection(const RtcConfiguration& configuration, const GstRtcOptions& options)
    : _options(options), _bridge(new QObject(this)), _live(std::make_shared<detail::Liveness>()) {
  _live->pc = this;
  _live->bridge = _bridge;
  _pipeline = gst_pipeline_new(nullptr);
  _webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!_pipeline || !_webrtc) {
    if (_pipeline) gst_object_unref(_pipeline);
    throw RtcError(QStringLiteral("webrtcbin is not available"));
  }
  gst_bin_add(GST_BIN(_pipeline), _webrtc);

  const GstIceServers ice = toGstIceServers(configuration.iceServers);
  if (!ice.stunServer.isEmpty())
    g_object_set(_webrtc, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
  for (const QString& turn : ice.turnServers) {
    gboolean ok = FALSE;
    g_signal_emit_by_name(_webrtc, "add-turn-server", turn.toUtf8().constData(), &ok);
    if (!ok) qWarning() << "[rtc] a TURN server was refused";  // the URI holds credentials: not logged
  }
  const QString policy = configuration.iceTransportPolicy == QLatin1String("relay") ? QStringLiteral("relay")
                                                                                    : QStringLiteral("all");
  gst_util_set_object_arg(G_OBJECT(_webrtc), "ice-transport-policy", policy.toUtf8().constData());
  static const QStringList bundles{"none", "balanced", "max-compat", "max-bundle"};
  if (bundles.contains(configuration.bundlePolicy))
    gst_util_set_object_arg(G_OBJECT(_webrtc), "bundle-policy",
                            configuration.bundlePolicy.toUtf8().constData());
  g_object_set(_webrtc, "latency", guint(std::max(0, options.jitterBufferLatencyMs)), nullptr);

  g_signal_connect(_webrtc, "on-ice-candidate", G_CALLBACK(&GstPeerConnection::onIceCandidate), this);
  g_signal_connect(_webrtc, "on-negotiation-needed", G_CALLBACK(&GstPeerConnection::onNegotiationNeeded),
                   this);
  g_signal_connect(_webrtc, "notify::ice-connection-state", G_CALLBACK(&GstPeerConnection::onStateNotify),
                   this);
  g_signal_connect(_webrtc, "notify::signaling-state", G_CALLBACK(&GstPeerConnection::onStateNotify), this);
  g_signal_connect(_webrtc, "notify::ice-gathering-state", G_CALLBACK(&GstPeerConnection::onStateNotify),
                   this);
  g_signal_connect(_webrtc, "pad-added", G_CALLBACK(&GstPeerConnection::onPadAdded), this);
  g_signal_connect(_webrtc, "on-data-channel", G_CALLBACK(&GstPeerConnection::onDataChannel), this);

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(_pipeline));
  gst_bus_set_sync_handler(bus, &GstPeerConnection::onBusMessage,
                           new std::shared_ptr<detail::Liveness>(_live),
                           [](gpointer p) { delete static_cast<std::shared_ptr<detail::Liveness>*>(p); });
  gst_object_unref(bus);

  if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_pipeline);
    throw RtcError(QStringLiteral("cannot start webrtcbin"));
  }
}

GstPeerConnection::~GstPeerConnection() {
  close();
  for (auto& [key, ch] : _channels) delete ch;
  _channels.clear();
  for (GstVideoSender* s : _senders) delete s;
  _senders.clear();
  gst_object_unref(_pipeline);
  delete _remote;
}

void GstPeerConnection::ensureOpen() const {
  if (_closed) throw RtcError(QStringLiteral("the peer connection is closed"));
}

// ---- webrtcbin callbacks: copy, post, return -------------------------------------------------

void GstPeerConnection::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto* self = static_cast<GstPeerConnection*>(data);
  QString text = QString::fromUtf8(candidate);
  self->_live->post([m = int(mline), text](GstPeerConnection* pc) { pc->handleLocalCandidate(m, text); });
}

void GstPeerConnection::onNegotiationNeeded(GstElement*, gpointer data) {
  auto* self = static_cast<GstPeerConnection*>(data);
  self->_live->post([](GstPeerConnection* pc) {
    if (!pc->_closed) emit pc->negotiationNeeded();
  });
}

void GstPeerConnection::onStateNotify(GObject* obj, GParamSpec* spec, gpointer data) {
  auto* self = static_cast<GstPeerConnection*>(data);
  if (self->_live->isDead()) return;
  const QString property = QString::fromUtf8(spec->name);
  const QString value = detail::enumNick(obj, spec->name);
  self->_live->post([property, value](GstPeerConnection* pc) { pc->handleState(property, value); });
}

void GstPeerConnection::onPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* self = static_cast<GstPeerConnection*>(data);
  if (self->_live->isDead() || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  int mline = -1;
  const QString name = QString::fromUtf8(GST_PAD_NAME(pad));
  if (name.startsWith(QLatin1String("src_"))) mline = name.mid(4).toInt();
  // The receive branch exists already (built on the loop before negotiation), so linking is
  // all that happens here.
  if (self->_remote) {
    GstPad* sink = gst_element_get_static_pad(self->_remote->queue, "sink");
    if (!gst_pad_is_linked(sink) && gst_pad_link(pad, sink) == GST_PAD_LINK_OK) {
      self->_live->post([mline](GstPeerConnection* pc) { pc->handleRemotePad(mline); });
    }
    gst_object_unref(sink);
  }
}

void GstPeerConnection::onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  auto* self = static_cast<GstPeerConnection*>(data);
  if (self->_live->isDead()) return;
  g_object_ref(channel);
  gchar* label = nullptr;
  gchar* protocol = nullptr;
  gboolean ordered = TRUE, negotiated = FALSE;
  gint id = -1, lifetime = -1, retransmits = -1;
  g_object_get(channel, "label", &label, "protocol", &protocol, "ordered", &ordered, "negotiated",
               &negotiated, "id", &id, "max-packet-lifetime", &lifetime, "max-retransmits", &retransmits,
               nullptr);
  DataChannelInit init;
  init.id = id;
  init.ordered = ordered;
  init.negotiated = negotiated;
  init.maxPacketLifeTimeMs = lifetime;
  init.maxRetransmits = retransmits;
  init.protocol = QString::fromUtf8(protocol);
  QString labelText = QString::fromUtf8(label);
  g_free(label);
  g_free(protocol);
  // Hooked here, before returning, so no message that follows the announcement is missed.
  std::shared_ptr<detail::ChannelHook> hook(connectChannel(self, channel, self->_nextKey++));
  self->_live->post([channel, labelText, init, hook](GstPeerConnection* self) {
    if (self->_closed) {
      g_signal_handlers_disconnect_by_data(channel, hook.get());
      g_object_unref(channel);
      return;
    }
    auto* dc = new GstDataChannel(channel, labelText, init, self);
    self->_channels[hook->key] = dc;
    self->_sharedHooks.push_back(hook);
    dc->handleOpen();  // announced channels arrive open
    emit self->dataChannel(dc);
  });
}

// ---- data channels -----------------------------------------------------------------------------

void GstPeerConnection::dispatchChannel(gpointer h, std::function<void(GstDataChannel*)> fn) {
  auto* hook = static_cast<detail::ChannelHook*>(h);
  const quint64 key = hook->key;
  hook->live->post([key, fn = std::move(fn)](GstPeerConnection* pc) {
    auto it = pc->_channels.find(key);
    if (!pc->_closed && it != pc->_channels.end()) fn(it->second);
  });
}

detail::ChannelHook* GstPeerConnection::connectChannel(GstPeerConnection* pc, GstWebRTCDataChannel* channel,
                                                       quint64 key) {
  auto* hook = new detail::ChannelHook{pc->_live, key};
  g_signal_connect(channel, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer h) {
                     dispatchChannel(h, [](GstDataChannel* c) { c->handleOpen(); });
                   }),
                   hook);
  g_signal_connect(channel, "on-close", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer h) {
                     dispatchChannel(h, [](GstDataChannel* c) { c->handleClose(); });
                   }),
                   hook);
  g_signal_connect(channel, "on-error", G_CALLBACK(+[](GstWebRTCDataChannel*, GError* err, gpointer h) {
                     QString msg = QString::fromUtf8(err ? err->message : "error");
                     dispatchChannel(h, [msg](GstDataChannel* c) { c->handleError(msg); });
                   }),
                   hook);
  g_signal_connect(channel, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* s, gpointer h) {
                     QString text = QString::fromUtf8(s);
                     dispatchChannel(h, [text](GstDataChannel* c) { c->handleText(text); });
                   }),
                   hook);
  g_signal_connect(channel, "on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* b, gpointer h) {
                     gsize size = 0;
                     const void* p = b ? g_bytes_get_data(b, &size) : nullptr;
                     QByteArray bytes(static_cast<const char*>(p), qsizetype(size));
                     dispatchChannel(h, [bytes](GstDataChannel* c) { c->handleBinary(bytes); });
                   }),
                   hook);
  g_signal_connect(channel, "on-buffered-amount-low", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer h) {
                     dispatchChannel(h, [](GstDataChannel* c) { c->handleBufferedAmountLow(); });
                   }),
                   hook);
  return hook;
}

DataChannel* GstPeerConnection::createDataChannel(const QString& label, const DataChannelInit& init) {
  ensureOpen();
  GstStructure* opts = gst_structure_new_empty("application/data-channel");
  // Each field must carry exactly the GType webrtcbin expects or it is silently ignored.
  gst_structure_set(opts, "ordered", G_TYPE_BOOLEAN, gboolean(init.ordered), "negotiated", G_TYPE_BOOLEAN,
                    gboolean(init.negotiated), nullptr);
  if (init.id >= 0) gst_structure_set(opts, "id", G_TYPE_INT, init.id, nullptr);
  if (init.maxPacketLifeTimeMs >= 0)
    gst_structure_set(opts, "max-packet-lifetime", G_TYPE_INT, init.maxPacketLifeTimeMs, nullptr);
  if (init.maxRetransmits >= 0)
    gst_structure_set(opts, "max-retransmits", G_TYPE_INT, init.maxRetransmits, nullptr);
  if (!init.protocol.isEmpty())
    gst_structure_set(opts, "protocol", G_TYPE_STRING, init.protocol.toUtf8().constData(), nullptr);
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(_webrtc, "create-data-channel", label.toUtf8().constData(), opts, &channel);
  gst_structure_free(opts);
  if (!channel) throw RtcError(QStringLiteral("cannot create data channel %1").arg(label));
  const quint64 key = _nextKey++;
  auto* dc = new GstDataChannel(channel, label, init, this);
  _channels[key] = dc;
  _sharedHooks.emplace_back(connectChannel(this, channel, key));
  return dc;
}

// ---- state -------------------------------------------------------------------------------------

void GstPeerConnection::handleState(const QString& property, const QString& value) {
  if (_closed || value.isEmpty()) return;
  if (property == QLatin1String("ice-connection-state")) {
    if (value == _iceConnectionState) return;
    _iceConnectionState = value;
    emit iceConnectionStateChanged(value);
  } else if (property == QLatin1String("signaling-state")) {
    if (value == _signalingState) return;
    _signalingState = value;
    emit signalingStateChanged(value);
  } else if (property == QLatin1String("ice-gathering-state")) {
    if (value == _iceGatheringState) return;
    _iceGatheringState = value;
    emit iceGatheringStateChanged(value);
  }
}

void GstPeerConnection::handleLocalCandidate(int mline, const QString& candidate) {
  if (_closed) return;
  emit localCandidate(IceCandidate{candidate, midForMline(mline), mline});
}

void GstPeerConnection::handleRemotePad(int mline) {
  if (_closed || !_remote) return;
  QString stream;
  if (_remoteDescription) {
    const auto sections = detail::mSections(_remoteDescription->sdp);
    if (mline >= 0 && mline < sections.size()) stream = sections[mline].streamId;
  }
  if (stream.isEmpty() || stream == QLatin1String("-")) stream = QStringLiteral("remote-stream");
  emit remoteVideoTrack(_remote->track, {stream});
}

int GstPeerConnection::mlineForMid(const QString& mid) const {
  for (const auto* d : {&_remoteDescription, &_localDescription}) {
    if (!*d) continue;
    const auto sections = detail::mSections((*d)->sdp);
    for (int i = 0; i < sections.size(); ++i)
      if (sections[i].mid == mid) return i;
  }
  return -1;
}

QString GstPeerConnection::midForMline(int mline) const {
  for (const auto* d : {&_localDescription, &_remoteDescription}) {
    if (!*d) continue;
    const auto sections = detail::mSections((*d)->sdp);
    if (mline >= 0 && mline < sections.size() && !sections[mline].mid.isEmpty()) return sections[mline].mid;
  }
  return {};
}

// ---- offer / answer ----------------------------------------------------------------------------

void GstPeerConnection::onPromise(GstPromise* promise, gpointer data) {
  auto* hook = static_cast<detail::PromiseHook*>(data);
  if (hook->live->isDead()) return;
  PromiseResult result;
  // The promise has its answer when this runs, so waiting returns at once.
  const GstPromiseResult state = gst_promise_wait(promise);
  const GstStructure* reply = state == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
  if (state != GST_PROMISE_RESULT_REPLIED) {
    result.error = QStringLiteral("operation interrupted");
  } else if (reply && gst_structure_has_field(reply, "error")) {
    GError* err = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
    result.error = QString::fromUtf8(err ? err->message : "error");
    g_clear_error(&err);
  } else {
    result.ok = true;
    if (reply) {
      for (const char* field : {"offer", "answer"}) {
        if (!gst_structure_has_field_typed(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION)) continue;
        GstWebRTCSessionDescription* desc = nullptr;
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
        if (desc) {
          gchar* text = gst_sdp_message_as_text(desc->sdp);
          result.sdp = QString::fromUtf8(text);
          g_free(text);
          gst_webrtc_session_description_free(desc);
        }
      }
      if (hook->stats) result.stats = detail::statsFromStructure(reply);
    }
  }
  hook->live->post([id = hook->id, r = std::move(result)](GstPeerConnection* pc) mutable {
    pc->finishOp(id, std::move(r));
  });
}

quint64 GstPeerConnection::beginOp(GstPromise** promise, Completer<PromiseResult>& done, bool wantStats) {
  const quint64 id = _nextKey++;
  _ops.emplace(id, done);
  auto* hook = new detail::PromiseHook{_live, id, wantStats};
  *promise = gst_promise_new_with_change_func(
      &GstPeerConnection::onPromise, hook, [](gpointer h) { delete static_cast<detail::PromiseHook*>(h); });
  return id;
}

void GstPeerConnection::finishOp(quint64 id, PromiseResult result) {
  auto it = _ops.find(id);
  if (it == _ops.end()) return;
  Completer<PromiseResult> done = it->second;
  _ops.erase(it);
  done.complete(std::move(result));
}

namespace {
Task<PromiseResult> awaitOp(Completer<PromiseResult> done) {
  PromiseResult r = co_await done.wait();
  if (!r.ok) throw RtcError(r.error);
  co_return r;
}

GstWebRTCSessionDescription* makeDescription(const SessionDescription& d) {
  GstWebRTCSDPType type;
  if (d.type == QLatin1String("offer"))
    type = GST_WEBRTC_SDP_TYPE_OFFER;
  else if (d.type == QLatin1String("answer"))
    type = GST_WEBRTC_SDP_TYPE_ANSWER;
  else if (d.type == QLatin1String("pranswer"))
    type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  else if (d.type == QLatin1String("rollback"))
    type = GST_WEBRTC_SDP_TYPE_ROLLBACK;
  else
    throw RtcError(QStringLiteral("unknown description type \"%1\"").arg(d.type));
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  const QByteArray text = d.sdp.toUtf8();
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), guint(text.size()),
                                   sdp) != GST_SDP_OK ||
      gst_sdp_message_medias_len(sdp) == 0) {
    gst_sdp_message_free(sdp);
    throw RtcError(QStringLiteral("invalid session description"));
  }
  return gst_webrtc_session_description_new(type, sdp);
}
}  // namespace

Task<SessionDescription> GstPeerConnection::createOffer(OfferOptions options) {
  ensureOpen();
  if (options.offerToReceiveVideo && _senders.empty() && !_remote) addVideoReceiver();
  co_return co_await createDescription("create-offer", QStringLiteral("offer"));
}

Task<SessionDescription> GstPeerConnection::createAnswer() {
  return createDescription("create-answer", QStringLiteral("answer"));
}

Task<SessionDescription> GstPeerConnection::createDescription(const char* action, QString type) {
  ensureOpen();
  Completer<PromiseResult> done;
  GstPromise* promise = nullptr;
  beginOp(&promise, done, false);
  g_signal_emit_by_name(_webrtc, action, nullptr, promise);
  gst_promise_unref(promise);
  PromiseResult r = co_await awaitOp(done);
  co_return SessionDescription{type, r.sdp};
}

Task<void> GstPeerConnection::setLocalDescription(SessionDescription description) {
  return applyDescription("set-local-description", &GstPeerConnection::_localDescription,
                          std::move(description));
}

Task<void> GstPeerConnection::setRemoteDescription(SessionDescription description) {
  ensureOpen();
  // A viewer answering a video offer needs a receive-only transceiver before the description
  // is applied, or webrtcbin answers with every offered codec and no receiver.
  if (description.type == QLatin1String("offer") && _senders.empty() && !_remote &&
      description.sdp.contains(QLatin1String("m=video")))
    addVideoReceiver();
  co_await applyDescription("set-remote-description", &GstPeerConnection::_remoteDescription,
                            std::move(description));
}

Task<void> GstPeerConnection::applyDescription(const char* action, DescriptionSlot slot,
                                               SessionDescription description) {
  ensureOpen();
  GstWebRTCSessionDescription* desc = makeDescription(description);
  Completer<PromiseResult> done;
  GstPromise* promise = nullptr;
  beginOp(&promise, done, false);
  g_signal_emit_by_name(_webrtc, action, desc, promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(desc);
  // Recorded before the answer so candidates gathered meanwhile find their mid; put back if
  // the stack refuses the description.
  std::optional<SessionDescription> previous = this->*slot;
  this->*slot = description;
  QPointer<GstPeerConnection> alive(this);
  PromiseResult r = co_await done.wait();
  if (r.ok) co_return;
  if (alive && !alive->_closed) alive->*slot = previous;
  throw RtcError(r.error);
}

Task<void> GstPeerConnection::addIceCandidate(IceCandidate candidate) {
  ensureOpen();
  if (candidate.candidate.trimmed().isEmpty()) co_return;
  int mline = candidate.sdpMLineIndex;
  if (mline < 0 && !candidate.sdpMid.isEmpty()) mline = mlineForMid(candidate.sdpMid);
  // With one bundled transport every candidate belongs to the first section.
  if (mline < 0) mline = 0;
  QByteArray text = candidate.candidate.trimmed().toUtf8();
  if (text.startsWith("a=")) text = text.mid(2);
  g_signal_emit_by_name(_webrtc, "add-ice-candidate", guint(mline), text.constData());
  co_return;
}

// ---- media -------------------------------------------------------------------------------------

VideoSender* GstPeerConnection::addVideoSender(FrameSource* source) {
  ensureOpen();
  auto* sender = new GstVideoSender(_pipeline, _webrtc, source, _options, this);
  _senders.push_back(sender);
  if (sender->transceiver())
    _transceivers.push_back(new detail::GstTransceiver(sender->transceiver(), sender, this));
  return sender;
}

void GstPeerConnection::removeVideoSender(VideoSender* sender) {
  for (GstVideoSender* s : _senders)
    if (s == sender) s->switchSource(nullptr);
}

QList<VideoSender*> GstPeerConnection::senders() const {
  QList<VideoSender*> out;
  for (GstVideoSender* s : _senders) out << s;
  return out;
}

RtpTransceiver* GstPeerConnection::addVideoReceiver() {
  ensureOpen();
  if (!_remote) _remote = new detail::GstRemoteVideo(_pipeline, this);
  GstCaps* caps = gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000");
  GstWebRTCRTPTransceiver* t = nullptr;
  g_signal_emit_by_name(_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &t);
  gst_caps_unref(caps);
  if (!t) throw RtcError(QStringLiteral("cannot add a video receiver"));
  auto* out = new detail::GstTransceiver(t, nullptr, this);
  gst_object_unref(t);
  _transceivers.push_back(out);
  return out;
}

QList<RtpTransceiver*> GstPeerConnection::transceivers() const {
  QList<RtpTransceiver*> out;
  for (RtpTransceiver* t : _transceivers) out << t;
  return out;
}

QList<RtcCodecCapability> GstPeerConnection::senderCapabilities(const QString& kind) const {
  if (kind != QLatin1String("video")) return {};
  return {RtcCodecCapability{
      QStringLiteral("video/H264"), 90000,
      QStringLiteral("level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f")}};
}

// ---- stats -------------------------------------------------------------------------------------

Task<RtcStatsReport> GstPeerConnection::getStats() {
  ensureOpen();
  Completer<PromiseResult> done;
  GstPromise* promise = nullptr;
  beginOp(&promise, done, true);
  g_signal_emit_by_name(_webrtc, "get-stats", nullptr, promise);
  gst_promise_unref(promise);
  QPointer<GstPeerConnection> alive(this);
  PromiseResult r = co_await awaitOp(done);
  RtcStatsReport report;
  report.stats = std::move(r.stats);
  if (alive && !alive->_closed) alive->addStatsFromProbes(report);
  co_return report;
}

void GstPeerConnection::addStatsFromProbes(RtcStatsReport& report) const {
  // Pair → its candidates: the candidate entries' own "type" is swapped in this version, so the
  // pair's ids decide which is local and which remote.
  QSet<QString> localIds, remoteIds;
  double rttSeconds = -1;
  for (const QVariantMap& s : report.stats) {
    const QString type = s.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("candidate-pair")) {
      localIds.insert(s.value(QStringLiteral("localCandidateId")).toString());
      remoteIds.insert(s.value(QStringLiteral("remoteCandidateId")).toString());
    } else if (type == QLatin1String("remote-inbound-rtp") && s.contains(QStringLiteral("roundTripTime"))) {
      rttSeconds = s.value(QStringLiteral("roundTripTime")).toDouble();
    }
  }
  qint64 encoded = 0, keyFrames = 0;
  int sentW = 0, sentH = 0;
  for (GstVideoSender* sender : _senders) {
    encoded += sender->framesEncoded();
    keyFrames += sender->keyFramesEncoded();
    sentW = sender->encodedWidth();
    sentH = sender->encodedHeight();
  }
  bool sawOutbound = false, sawInbound = false;
  for (QVariantMap& s : report.stats) {
    const QString type = s.value(QStringLiteral("type")).toString();
    const QString id = s.value(QStringLiteral("id")).toString();
    if (localIds.contains(id)) s[QStringLiteral("type")] = QStringLiteral("local-candidate");
    if (remoteIds.contains(id)) s[QStringLiteral("type")] = QStringLiteral("remote-candidate");
    if (type == QLatin1String("candidate-pair")) {
      // Only the pair in use is reported.
      s[QStringLiteral("selected")] = true;
      s[QStringLiteral("nominated")] = true;
      s[QStringLiteral("state")] = QStringLiteral("succeeded");
      if (rttSeconds >= 0) s[QStringLiteral("currentRoundTripTime")] = rttSeconds;
    } else if (type == QLatin1String("outbound-rtp") &&
               s.value(QStringLiteral("kind")).toString() != "audio") {
      sawOutbound = true;
      s[QStringLiteral("framesEncoded")] = encoded;
      s[QStringLiteral("keyFramesEncoded")] = keyFrames;
      if (sentW > 0) {
        s[QStringLiteral("frameWidth")] = sentW;
        s[QStringLiteral("frameHeight")] = sentH;
      }
    } else if (type == QLatin1String("inbound-rtp") && _remote) {
      sawInbound = true;
      s[QStringLiteral("framesDecoded")] = _remote->framesDecoded.load();
      if (_remote->width > 0) {
        s[QStringLiteral("frameWidth")] = _remote->width.load();
        s[QStringLiteral("frameHeight")] = _remote->height.load();
      }
    }
  }
  // Frame counters exist from the first frame even before RTCP produced the RTP entries.
  if (!sawOutbound && !_senders.empty())
    report.stats << QVariantMap{
        {"id", "outbound-video"},   {"type", "outbound-rtp"},        {"kind", "video"},
        {"framesEncoded", encoded}, {"keyFramesEncoded", keyFrames}, {"frameWidth", sentW},
        {"frameHeight", sentH}};
  if (!sawInbound && _remote)
    report.stats << QVariantMap{{"id", "inbound-video"},
                                {"type", "inbound-rtp"},
                                {"kind", "video"},
                                {"framesDecoded", _remote->framesDecoded.load()},
                                {"frameWidth", _remote->width.load()},
                                {"frameHeight", _remote->height.load()}};
  // Candidate types on the pair itself, for readers that look only there.
  for (QVariantMap& s : report.stats) {
    if (s.value(QStringLiteral("type")).toString() != QLatin1String("candidate-pair")) continue;
    for (const char* side : {"local", "remote"}) {
      const QString cid = s.value(QString::fromLatin1(side) + QStringLiteral("CandidateId")).toString();
      if (auto c = report.byId(cid))
        s[QString::fromLatin1(side) + QStringLiteral("CandidateType")] =
            c->value(QStringLiteral("candidateType"));
    }
  }
}

// ---- shutdown ----------------------------------------------------------------------------------

GstBusSyncReply GstPeerConnection::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  const auto& live = *static_cast<std::shared_ptr<detail::Liveness>*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
      gst_message_parse_error(message, &err, &debug);
    else
      gst_message_parse_warning(message, &err, &debug);
    QString text = QStringLiteral("%1: %2").arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))),
                                                QString::fromUtf8(err ? err->message : ""));
    g_clear_error(&err);
    g_free(debug);
    live->post([text](GstPeerConnection*) { qWarning().noquote() << "[rtc] pipeline:" << text; });
  }
  return GST_BUS_DROP;
}

void GstPeerConnection::close() {
  if (_closed) return;
  _closed = true;
  // 1. No more frames in, no more events out.
  for (GstVideoSender* s : _senders) s->detach();
  {
    QMutexLocker guard(&_live->lock);
    _live->dead = true;
  }
  g_signal_handlers_disconnect_by_data(_webrtc, this);
  for (const auto& hook : _sharedHooks) {
    auto ch = _channels.find(hook->key);
    if (ch != _channels.end()) g_signal_handlers_disconnect_by_data(ch->second->handle(), hook.get());
  }
  // 2. sctpenc may be sleeping in a resend loop that set_state(NULL) would wait on forever;
  // flushing its source pad breaks it out.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(_webrtc));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(element);
    if (f && g_strcmp0(GST_OBJECT_NAME(f), "sctpenc") == 0) {
      if (GstPad* src = gst_element_get_static_pad(element, "src")) {
        gst_pad_send_event(src, gst_event_new_flush_start());
        gst_object_unref(src);
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  // 3. Stop from the loop thread; from webrtcbin's own thread this would deadlock.
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(_pipeline));
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  for (auto& [key, ch] : _channels) ch->shutDown();
  _iceConnectionState = QStringLiteral("closed");
  _signalingState = QStringLiteral("closed");
  auto ops = std::exchange(_ops, {});
  for (auto& [id, done] : ops)
    done.complete(PromiseResult{false, QStringLiteral("the peer connection is closed"), {}, {}});
}

// ---- factory -----------------------------------------------------------------------------------

GstPeerConnectionFactory::GstPeerConnectionFactory(GstRtcOptions options) : _options(options) {
  gst_init(nullptr, nullptr);
}

std::unique_ptr<PeerConnection> GstPeerConnectionFactory::create(const RtcConfiguration& configuration) {
  return std::make_unique<GstPeerConnection>(configuration, _options);
}

}  // namespace halvoren::rtc
