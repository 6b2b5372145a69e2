#include "rtc/gst/gst_peer_connection.h"

#include "core/async/loop_post.h"
#include "rtc/gst/gst_remote_audio.h"
#include "rtc/gst/gst_remote_video.h"
#include "rtc/gst/gst_states.h"
#include "rtc/gst/gst_stats_mapping.h"
#include "rtc/gst/gst_transceiver.h"
#include "rtc/sdp_sections.h"

#include <gst/sdp/sdp.h>

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include <atomic>

namespace halvoren::rtc {

namespace detail {

// Shared by the connection and every piece of handler data GStreamer holds: a callback that
// arrives late (a promise answered while webrtcbin is finalised, a bus message, a channel
// announced while the connection closes) finds it dead and does nothing, instead of touching
// a connection that is gone.
struct Liveness {
  QMutex lock;
  bool dead = false;
  GstPeerConnection* pc = nullptr;
  QObject* bridge = nullptr;
  // Keys for promises and channels; handed out on any thread.
  std::atomic<quint64> nextKey{1};
  // The remote video branch's input, read on the streaming thread that adds webrtcbin's pad.
  GstPad* remoteSink = nullptr;
  // The remote sound branch's input, likewise; absent until an offer carries sound.
  GstPad* remoteAudioSink = nullptr;

  ~Liveness() {
    if (remoteSink) gst_object_unref(remoteSink);
    if (remoteAudioSink) gst_object_unref(remoteAudioSink);
  }

  template <class Fn>
  void post(Fn fn) {
    // The lock is held from the test through the posting, so close() cannot mark the record dead
    // in between. Calls posted earlier may still run after close(), which is why the loop-side
    // handlers test _closed again.
    QMutexLocker guard(&lock);
    if (dead) return;
    postTo(bridge, [p = pc, f = std::move(fn)]() mutable { f(p); });
  }
  // A snapshot that saves pointless work in callbacks; the binding test is the one inside post().
  bool isDead() {
    QMutexLocker guard(&lock);
    return dead;
  }
};

using LiveRef = std::shared_ptr<Liveness>;

// Handler data is a heap-allocated LiveRef. This returns it by reference; the handler's destroy
// notify still owns it.
LiveRef& liveOf(gpointer data) {
  return *static_cast<LiveRef*>(data);
}

// Handler data of one data-channel signal. Each handler owns its copy (freed by GLib when the
// handler goes, with the channel at the latest), so no handler can outlive its data however
// the channel's adoption ends.
struct ChannelHook {
  LiveRef live;
  // Index into _channels. A key instead of a pointer lets an event for an unknown channel find
  // nothing rather than a deleted object.
  quint64 key;
};

// Owned by the promise and deleted by the notify given in beginOp, so it lasts as long as
// onPromise can be called.
struct PromiseHook {
  LiveRef live;
  // Key of the waiting operation in _ops.
  quint64 id;
  // Set for get-stats, whose reply is decoded as a stats report.
  bool stats;
};

// Connects one signal with its own heap copy of the hook, deleted when GLib drops the closure. The
// six signals of a channel therefore hold six copies and can be disconnected in any order.
template <class Callback>
gulong connectChannelSignal(GstWebRTCDataChannel* channel, const char* signal, Callback callback,
                            const ChannelHook& hook) {
  return g_signal_connect_data(
      channel, signal, G_CALLBACK(callback), new ChannelHook(hook),
      [](gpointer h, GClosure*) { delete static_cast<ChannelHook*>(h); }, GConnectFlags(0));
}

// The announcement of an in-band channel, on its way to the loop. Holds one reference to the
// channel; dropping it unposted (the connection went away first) releases that reference.
using ChannelRef = std::shared_ptr<GstWebRTCDataChannel>;

// Wrapping the reference in a shared_ptr makes it copyable along with the lambda that carries it,
// and ties its release to the last copy.
ChannelRef refChannel(GstWebRTCDataChannel* channel) {
  g_object_ref(channel);
  return ChannelRef(channel, [](GstWebRTCDataChannel* c) { g_object_unref(c); });
}

}  // namespace detail

namespace {

// libnice maps ports on the user's router through UPnP for every candidate it gathers, and
// searches every interface for a gateway (SSDP to 239.255.255.250:1900) to do so. Nobody asked
// for either: the host maps the one port it needs itself, quietly. Gathering starts only with
// the first local description, so turning it off here, before any, covers the whole connection.
bool disableIceAgentUpnp(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  GObject* agent = nullptr;
  if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
    g_object_get(ice, "agent", &agent, nullptr);
  if (ice) g_object_unref(ice);
  const bool switchable = agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp");
  if (switchable) g_object_set(agent, "upnp", FALSE, nullptr);
  if (agent) g_object_unref(agent);
  return switchable;
}

}  // namespace

using detail::PromiseResult;

// Hooks every signal of a channel before anything can be missed; webrtcbin's thread or the
// loop.
std::vector<gulong> GstPeerConnection::hookChannel(const std::shared_ptr<detail::Liveness>& live,
                                                   GstWebRTCDataChannel* channel, quint64 key) {
  using detail::connectChannelSignal;
  const detail::ChannelHook hook{live, key};
  std::vector<gulong> ids;
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast.
  ids.push_back(connectChannelSignal(
      channel, "on-open",
      +[](GstWebRTCDataChannel*, gpointer h) {
        dispatchChannel(h, [](GstDataChannel* c) { c->handleOpen(); });
      },
      hook));
  ids.push_back(connectChannelSignal(
      channel, "on-close",
      +[](GstWebRTCDataChannel*, gpointer h) {
        dispatchChannel(h, [](GstDataChannel* c) { c->handleClose(); });
      },
      hook));
  ids.push_back(connectChannelSignal(
      channel, "on-error",
      +[](GstWebRTCDataChannel*, GError* err, gpointer h) {
        // The GError belongs to the emission and may be gone when the loop runs, so its text is
        // copied here.
        QString msg = QString::fromUtf8(err ? err->message : "error");
        dispatchChannel(h, [msg](GstDataChannel* c) { c->handleError(msg); });
      },
      hook));
  ids.push_back(connectChannelSignal(
      channel, "on-message-string",
      +[](GstWebRTCDataChannel*, gchar* s, gpointer h) {
        QString text = QString::fromUtf8(s);
        dispatchChannel(h, [text](GstDataChannel* c) { c->handleText(text); });
      },
      hook));
  ids.push_back(connectChannelSignal(
      channel, "on-message-data",
      +[](GstWebRTCDataChannel*, GBytes* b, gpointer h) {
        gsize size = 0;
        // A null GBytes leaves size at 0 and arrives as an empty message.
        const void* p = b ? g_bytes_get_data(b, &size) : nullptr;
        QByteArray bytes(static_cast<const char*>(p), qsizetype(size));
        dispatchChannel(h, [bytes](GstDataChannel* c) { c->handleBinary(bytes); });
      },
      hook));
  ids.push_back(connectChannelSignal(
      channel, "on-buffered-amount-low",
      +[](GstWebRTCDataChannel*, gpointer h) {
        dispatchChannel(h, [](GstDataChannel* c) { c->handleBufferedAmountLow(); });
      },
      hook));
  return ids;
}

// Carries a channel event from webrtcbin's thread to the loop. The hook is read now, and only its
// key travels on, because the hook may be deleted before the posted call runs.
void GstPeerConnection::dispatchChannel(gpointer h, std::function<void(GstDataChannel*)> fn) {
  const auto* hook = static_cast<const detail::ChannelHook*>(h);
  hook->live->post([key = hook->key, fn = std::move(fn)](GstPeerConnection* pc) {
    // The lookup happens when the call runs, so the event reaches a channel that is registered at
    // that moment or is dropped.
    auto it = pc->_channels.find(key);
    if (!pc->_closed && it != pc->_channels.end()) fn(it->second.channel);
  });
}

// ---- construction ------------------------------------------------------------------------------

template <class Callback>
void GstPeerConnection::connectWebrtc(const char* signal, Callback callback) {
  // Each handler owns a reference to the liveness record, released by GLib with the handler:
  // an emission already running on webrtcbin's thread while this object is destroyed still
  // finds valid data.
  _webrtcHandlers.push_back(g_signal_connect_data(
      _webrtc, signal, G_CALLBACK(callback), new detail::LiveRef(_live),
      [](gpointer p, GClosure*) { delete static_cast<detail::LiveRef*>(p); }, GConnectFlags(0)));
}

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
  // A connection that would search the network for a gateway is not one to make.
  if (!disableIceAgentUpnp(_webrtc)) {
    gst_object_unref(_pipeline);
    throw RtcError(QStringLiteral("the ICE agent's UPnP cannot be turned off"));
  }

  const GstIceServers ice = toGstIceServers(configuration.iceServers, configuration.builtInStunUrls);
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
  // webrtcbin makes its retransmission and jitter-buffer elements only while negotiating.
  g_signal_connect(_pipeline, "deep-element-added", G_CALLBACK(&GstPeerConnection::onElementAdded), nullptr);
  if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(_webrtc), "rtpbin")) {
    g_signal_connect_data(
        rtpbin, "new-jitterbuffer", G_CALLBACK(&GstPeerConnection::onNewJitterBuffer),
        new std::shared_ptr<std::atomic<bool>>(_peerNacks),
        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(p); },
        G_CONNECT_AFTER);
    gst_object_unref(rtpbin);
  }

  connectWebrtc("on-ice-candidate", &GstPeerConnection::onIceCandidate);
  connectWebrtc("on-negotiation-needed", &GstPeerConnection::onNegotiationNeeded);
  connectWebrtc("notify::ice-connection-state", &GstPeerConnection::onStateNotify);
  connectWebrtc("notify::signaling-state", &GstPeerConnection::onStateNotify);
  connectWebrtc("notify::ice-gathering-state", &GstPeerConnection::onStateNotify);
  connectWebrtc("notify::connection-state", &GstPeerConnection::onStateNotify);
  connectWebrtc("pad-added", &GstPeerConnection::onPadAdded);
  connectWebrtc("on-data-channel", &GstPeerConnection::onDataChannel);

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(_pipeline));
  gst_bus_set_sync_handler(bus, &GstPeerConnection::onBusMessage, new detail::LiveRef(_live),
                           [](gpointer p) { delete static_cast<detail::LiveRef*>(p); });
  gst_object_unref(bus);

  if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_pipeline);
    throw RtcError(QStringLiteral("cannot start webrtcbin"));
  }
}

GstPeerConnection::~GstPeerConnection() {
  close();
  for (auto& [key, ch] : _channels) delete ch.channel;
  _channels.clear();
  for (GstVideoSender* s : _senders) delete s;
  _senders.clear();
  delete std::exchange(_audioSender, nullptr);
  gst_object_unref(_pipeline);
  _remote.reset();
  if (_options.afterConnectionDestroyed) _options.afterConnectionDestroyed();
}

void GstPeerConnection::ensureOpen() const {
  if (_closed) throw RtcError(QStringLiteral("the peer connection is closed"));
}

namespace {
// Whether a description's video section asks for generic NACK feedback ("a=rtcp-fb:PT nack").
bool offersNack(const QString& sdp) {
  bool inVideo = false;
  for (const QString& raw : sdp.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1String("m="))) inVideo = line.startsWith(QLatin1String("m=video"));
    if (inVideo && line.startsWith(QLatin1String("a=rtcp-fb:")) && line.endsWith(QLatin1String(" nack")))
      return true;
  }
  return false;
}
}  // namespace

// ---- webrtcbin callbacks: copy, post, return -------------------------------------------------

void GstPeerConnection::onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory) return;
  const char* name = GST_OBJECT_NAME(factory);
  if (g_str_equal(name, "rtprtxsend")) {
    // The sender's history must cover a NACK's round trip plus the receiver's wait before it
    // asks: a second of packets, however many that is (its own default, 100 packets, is a
    // fifth of a second at 5 Mbit/s).
    g_object_set(element, "max-size-time", guint(1000), "max-size-packets", guint(0), nullptr);
  } else if (g_str_equal(name, "rtpsession")) {
    // Receiver reports are what the sender's rate estimate and loss recovery hear the path
    // by; at the stack's five seconds a queue fills and overflows long before the first one.
    g_object_set(element, "rtcp-min-interval", guint64(200 * GST_MSECOND), nullptr);
  }
}

void GstPeerConnection::onNewJitterBuffer(GstElement*, GstElement* jitterBuffer, guint, guint,
                                          gpointer flag) {
  // Start with the first packets instead of waiting one latency for earlier ones that may
  // still come: the latency is there to wait for a retransmission, not to delay the start.
  g_object_set(jitterBuffer, "faststart-min-packets", guint(2), nullptr);
  // webrtcbin's own handler (which runs first) looks the flag up on a transceiver that is not
  // the one an answer's stream ends up on, and leaves retransmission requests off; they are
  // turned on here when the peer offered NACK.
  if (static_cast<std::shared_ptr<std::atomic<bool>>*>(flag)->get()->load())
    g_object_set(jitterBuffer, "do-retransmission", TRUE, nullptr);
}

void GstPeerConnection::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer live) {
  // The string belongs to the emission, so it is copied before the call is posted.
  QString text = QString::fromUtf8(candidate);
  detail::liveOf(live)->post(
      [m = int(mline), text](GstPeerConnection* pc) { pc->handleLocalCandidate(m, text); });
}

void GstPeerConnection::onNegotiationNeeded(GstElement*, gpointer live) {
  detail::liveOf(live)->post([](GstPeerConnection* pc) {
    if (!pc->_closed) emit pc->negotiationNeeded();
  });
}

void GstPeerConnection::onStateNotify(GObject* obj, GParamSpec* spec, gpointer live) {
  auto& l = detail::liveOf(live);
  if (l->isDead()) return;
  const std::string_view property(spec->name);
  if (property == "ice-connection-state") {
    GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(obj, spec->name, &s, nullptr);
    l->post([state = fromGst(s)](GstPeerConnection* pc) { pc->handleIceConnectionState(state); });
  } else if (property == "signaling-state") {
    GstWebRTCSignalingState s = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(obj, spec->name, &s, nullptr);
    l->post([state = fromGst(s)](GstPeerConnection* pc) { pc->handleSignalingState(state); });
  } else if (property == "ice-gathering-state") {
    GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(obj, spec->name, &s, nullptr);
    l->post([state = fromGst(s)](GstPeerConnection* pc) { pc->handleIceGatheringState(state); });
  } else if (property == "connection-state") {
    GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(obj, spec->name, &s, nullptr);
    // webrtcbin counts the DTLS transports in this state, unlike the ICE one.
    if (s == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
      l->post([](GstPeerConnection* pc) {
        if (!pc->_closed) emit pc->transportConnected();
      });
  }
}

void GstPeerConnection::onPadAdded(GstElement*, GstPad* pad, gpointer live) {
  auto& l = detail::liveOf(live);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  // Sound and picture share one bundled transport; the pad's caps (set before it is added)
  // say which this is. Its "transceiver" cannot tell: this webrtcbin gives every bundled pad
  // the first one.
  bool isAudio = false;
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    isAudio = s && g_strcmp0(gst_structure_get_string(s, "media"), "audio") == 0;
    gst_caps_unref(caps);
  }
  GstPad* sink = nullptr;
  {
    QMutexLocker guard(&l->lock);
    GstPad* target = isAudio ? l->remoteAudioSink : l->remoteSink;
    if (l->dead || !target) return;
    sink = GST_PAD(gst_object_ref(target));
  }
  int mline = -1;
  const QString name = QString::fromUtf8(GST_PAD_NAME(pad));
  if (name.startsWith(QLatin1String("src_"))) mline = name.mid(4).toInt();
  // The receive branch exists already (built on the loop before negotiation), so linking is
  // all that happens here.
  if (!gst_pad_is_linked(sink) && gst_pad_link(pad, sink) == GST_PAD_LINK_OK)
    l->post([mline, isAudio](GstPeerConnection* pc) { pc->handleRemotePad(mline, isAudio); });
  gst_object_unref(sink);
}

void GstPeerConnection::onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer live) {
  auto& l = detail::liveOf(live);
  if (l->isDead()) return;
  gchar* label = nullptr;
  gchar* protocol = nullptr;
  gboolean ordered = TRUE, negotiated = FALSE;
  // -1 stands for unset, as in the tests createDataChannel makes before it passes a field on.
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
  // g_object_get returned copies of both strings, so they are converted and then freed.
  QString labelText = QString::fromUtf8(label);
  g_free(label);
  g_free(protocol);
  // Hooked here, before returning, so no message that follows the announcement is missed. If
  // the connection closes or goes away before the loop adopts the channel, the handlers stay
  // on it harmlessly (their data is their own and finds the connection dead) and the posted
  // call, run or dropped, releases the reference taken here.
  const quint64 key = l->nextKey++;
  std::vector<gulong> handlers = hookChannel(l, channel, key);
  // The lambda holds a reference for the journey, dropped with the lambda; an adopted channel
  // needs a second one that lasts as long as its wrapper.
  l->post([ref = detail::refChannel(channel), labelText, init, key,
           handlers = std::move(handlers)](GstPeerConnection* pc) mutable {
    if (pc->_closed) return;
    g_object_ref(ref.get());  // the GstDataChannel's own reference
    auto* dc = new GstDataChannel(ref.get(), labelText, init, pc);
    // Registered before anything is emitted, so a slot that reacts to the new channel already
    // finds it in place.
    pc->adoptChannel(key, dc, std::move(handlers));
    dc->handleOpen();  // announced channels arrive open
    // opened() has been emitted before a receiver could connect to it, so slots on dataChannel()
    // must look at readyState() instead of waiting for it.
    emit pc->dataChannel(dc);
  });
}

// ---- data channels -----------------------------------------------------------------------------

void GstPeerConnection::adoptChannel(quint64 key, GstDataChannel* channel, std::vector<gulong> handlers) {
  // The handler ids are kept so that close() can disconnect them.
  _channels[key] = Channel{channel, std::move(handlers)};
}

// Creates a channel from this side. It starts as Connecting and turns Open when on-open reaches it
// through the loop. A closed connection or a refusal by webrtcbin throws RtcError.
DataChannel* GstPeerConnection::createDataChannel(const QString& label, const DataChannelInit& init) {
  ensureOpen();
  GstStructure* opts = gst_structure_new_empty("application/data-channel");
  // Each field must carry exactly the GType webrtcbin expects or it is silently ignored.
  gst_structure_set(opts, "ordered", G_TYPE_BOOLEAN, gboolean(init.ordered), "negotiated", G_TYPE_BOOLEAN,
                    gboolean(init.negotiated), nullptr);
  // A negative number means unset; the field is left out so that webrtcbin applies its own
  // default.
  if (init.id >= 0) gst_structure_set(opts, "id", G_TYPE_INT, init.id, nullptr);
  if (init.maxPacketLifeTimeMs >= 0)
    gst_structure_set(opts, "max-packet-lifetime", G_TYPE_INT, init.maxPacketLifeTimeMs, nullptr);
  if (init.maxRetransmits >= 0)
    gst_structure_set(opts, "max-retransmits", G_TYPE_INT, init.maxRetransmits, nullptr);
  if (!init.protocol.isEmpty())
    gst_structure_set(opts, "protocol", G_TYPE_STRING, init.protocol.toUtf8().constData(), nullptr);
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(_webrtc, "create-data-channel", label.toUtf8().constData(), opts, &channel);
  // The action signal does not take over the options, so they are freed on success and on failure
  // alike.
  gst_structure_free(opts);
  if (!channel) throw RtcError(QStringLiteral("cannot create data channel %1").arg(label));
  const quint64 key = _live->nextKey++;
  // The reference returned by the signal passes to the wrapper, so none is added here as there is
  // for announced channels.
  auto* dc = new GstDataChannel(channel, label, init, this);
  adoptChannel(key, dc, hookChannel(_live, channel, key));
  return dc;
}

// ---- state -------------------------------------------------------------------------------------

void GstPeerConnection::handleIceConnectionState(IceConnectionState state) {
  // Repeated states are swallowed, so listeners hear changes only. A notification still queued
  // when close() ran stops here and cannot overwrite the closed state. The two handlers below work
  // the same way.
  if (_closed || state == _iceConnectionState) return;
  _iceConnectionState = state;
  emit iceConnectionStateChanged(state);
}

void GstPeerConnection::handleSignalingState(SignalingState state) {
  if (_closed || state == _signalingState) return;
  _signalingState = state;
  emit signalingStateChanged(state);
}

void GstPeerConnection::handleIceGatheringState(IceGatheringState state) {
  if (_closed || state == _iceGatheringState) return;
  _iceGatheringState = state;
  emit iceGatheringStateChanged(state);
}

void GstPeerConnection::handleLocalCandidate(int mline, const QString& candidate) {
  if (_closed) return;
  emit localCandidate(IceCandidate{candidate, midForMline(mline), mline});
}

void GstPeerConnection::handleRemotePad(int mline, bool audio) {
  if (_closed) return;
  if (audio) {
    if (!_remoteAudio || _remoteAudioArrived) return;
    _remoteAudioArrived = true;
    emit remoteAudioTrack(_remoteAudio);
    return;
  }
  if (!_remote) return;
  const QString stream = remoteStreamId(_remoteDescription ? _remoteDescription->sdp : QString(), mline);
  emit remoteVideoTrack(_remote->track(), {stream});
}

int GstPeerConnection::mlineForMid(const QString& mid) const {
  // Candidates added by mid come from the peer, so its description is searched first; the local
  // one helps when the remote is not set yet.
  for (const auto* d : {&_remoteDescription, &_localDescription}) {
    if (!*d) continue;
    const int index = SdpText::parse((*d)->sdp).sectionForMid(mid);
    if (index >= 0) return index;
  }
  return -1;
}

QString GstPeerConnection::midForMline(int mline) const {
  // Local candidates belong to the local description, hence the reverse of mlineForMid's order.
  for (const auto* d : {&_localDescription, &_remoteDescription}) {
    if (!*d) continue;
    const SdpText sdp = SdpText::parse((*d)->sdp);
    // An index of -1 or one past the last section matches nothing, and the result is then an empty
    // mid.
    if (mline >= 0 && mline < sdp.sections.size() && !sdp.sections[mline].mid.isEmpty())
      return sdp.sections[mline].mid;
  }
  return {};
}

// ---- offer / answer ----------------------------------------------------------------------------

void GstPeerConnection::onPromise(GstPromise* promise, gpointer data) {
  // Runs when a promise changes state, possibly on webrtcbin's thread. It reduces the reply to
  // plain values, and only those are posted to the loop.
  auto* hook = static_cast<detail::PromiseHook*>(data);
  if (hook->live->isDead()) return;
  PromiseResult result;
  // The promise has its answer when this runs, so waiting returns at once.
  const GstPromiseResult state = gst_promise_wait(promise);
  // The reply is borrowed from the promise and must not be freed; the values taken out of it below
  // are copies that must be.
  const GstStructure* reply = state == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
  // Covers a promise that was interrupted or expired, which has no reply to read.
  if (state != GST_PROMISE_RESULT_REPLIED) {
    result.error = QStringLiteral("operation interrupted");
  } else if (reply && gst_structure_has_field(reply, "error")) {
    GError* err = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
    result.error = QString::fromUtf8(err ? err->message : "error");
    g_clear_error(&err);
  } else {
    // A missing reply still counts as success: applying a description has nothing to return, so
    // sdp stays empty.
    result.ok = true;
    if (reply) {
      // create-offer and create-answer name their result differently; checking both fields lets
      // one decoder serve them.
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
      if (hook->stats) result.stats = statsFromStructure(reply);
    }
  }
  // If the connection closed meanwhile, this posts nothing; close() has the task of ending the
  // operation.
  hook->live->post([id = hook->id, r = std::move(result)](GstPeerConnection* pc) mutable {
    pc->finishOp(id, std::move(r));
  });
}

void GstPeerConnection::beginOp(GstPromise** promise, Completer<PromiseResult>& done, bool wantStats) {
  // The Completer is filed before the promise exists, so a reply cannot arrive for an unknown id.
  // The caller keeps its own copy to wait on and must release the promise after emitting the
  // signal.
  const quint64 id = _live->nextKey++;
  _ops.emplace(id, done);
  auto* hook = new detail::PromiseHook{_live, id, wantStats};
  *promise = gst_promise_new_with_change_func(
      &GstPeerConnection::onPromise, hook, [](gpointer h) { delete static_cast<detail::PromiseHook*>(h); });
}

void GstPeerConnection::finishOp(quint64 id, PromiseResult result) {
  auto it = _ops.find(id);
  // No entry means close() has already ended this operation.
  if (it == _ops.end()) return;
  Completer<PromiseResult> done = it->second;
  // Removed before completing, since the resumed coroutine may start another operation and change
  // _ops.
  _ops.erase(it);
  done.complete(std::move(result));
}

namespace {
// Turns a failed result into an RtcError. The Completer is taken by value, so the coroutine frame
// keeps it across the wait.
Task<PromiseResult> awaitOp(Completer<PromiseResult> done) {
  PromiseResult r = co_await done.wait();
  if (!r.ok) throw RtcError(r.error);
  co_return r;
}

// Builds webrtcbin's form of a description, which the caller must free. An unknown type, text that
// does not parse or an SDP without a media section throws RtcError.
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
    // The message is ours until gst_webrtc_session_description_new takes it over, so this path
    // frees it.
    gst_sdp_message_free(sdp);
    throw RtcError(QStringLiteral("invalid session description"));
  }
  return gst_webrtc_session_description_new(type, sdp);
}
}  // namespace

Task<SessionDescription> GstPeerConnection::createOffer(OfferOptions options) {
  ensureOpen();
  // Without a transceiver the offer would have no video section. An existing sender or receive
  // branch already supplies one, so a second offer adds nothing.
  if (options.offerToReceiveVideo && _senders.empty() && !_remote) addVideoReceiver();
  co_return co_await createDescription("create-offer", QStringLiteral("offer"));
}

Task<SessionDescription> GstPeerConnection::createAnswer() {
  return createDescription("create-answer", QStringLiteral("answer"));
}

// Shared by offer and answer. action is a raw pointer kept in the coroutine frame and has to
// outlive the task; both callers pass literals.
Task<SessionDescription> GstPeerConnection::createDescription(const char* action, QString type) {
  ensureOpen();
  Completer<PromiseResult> done;
  GstPromise* promise = nullptr;
  beginOp(&promise, done, false);
  g_signal_emit_by_name(_webrtc, action, nullptr, promise);
  // Our reference is no longer needed; webrtcbin keeps the promise until it replies.
  gst_promise_unref(promise);
  // Past this wait only locals are used, so resuming does not depend on the connection still
  // existing.
  PromiseResult r = co_await awaitOp(done);
  co_return SessionDescription{type, r.sdp};
}

Task<void> GstPeerConnection::setLocalDescription(SessionDescription description) {
  return applyDescription("set-local-description", &GstPeerConnection::_localDescription,
                          std::move(description));
}

Task<void> GstPeerConnection::setRemoteDescription(SessionDescription description) {
  ensureOpen();
  _peerNacks->store(offersNack(description.sdp));
  // A viewer answering a video offer needs a receive-only transceiver before the description
  // is applied, or webrtcbin answers with every offered codec and no receiver.
  if (description.type == QLatin1String("offer") && _senders.empty() && !_remote) {
    const SdpText sdp = SdpText::parse(description.sdp);
    for (const SdpMediaSection& section : sdp.sections) {
      if (section.media != QLatin1String("video")) continue;
      addVideoReceiver();
      break;
    }
  }
  // Sound is offered only to a viewer that asked for it; such an offer gets a receive-only
  // Opus answer, any other offer stays answered exactly as before.
  if (description.type == QLatin1String("offer") && !_audioSender && !_remoteAudio) {
    for (const SdpMediaSection& section : SdpText::parse(description.sdp).sections) {
      if (section.media != QLatin1String("audio")) continue;
      addAudioReceiver();
      break;
    }
  }
  co_await applyDescription("set-remote-description", &GstPeerConnection::_remoteDescription,
                            std::move(description));
}

Task<void> GstPeerConnection::applyDescription(const char* action, DescriptionSlot slot,
                                               SessionDescription description) {
  ensureOpen();
  // Done before beginOp and before the slot changes, so an invalid description throws with nothing
  // to undo.
  GstWebRTCSessionDescription* desc = makeDescription(description);
  Completer<PromiseResult> done;
  GstPromise* promise = nullptr;
  beginOp(&promise, done, false);
  g_signal_emit_by_name(_webrtc, action, desc, promise);
  // Both objects are still ours after the emission, which does not take them over.
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(desc);
  // Recorded before the answer so candidates gathered meanwhile find their mid; put back if
  // the stack refuses the description.
  std::optional<SessionDescription> previous = this->*slot;
  this->*slot = description;
  // The connection may be destroyed during the wait, so members are reached through this pointer
  // afterwards.
  QPointer<GstPeerConnection> alive(this);
  // Waits on the Completer directly, not through awaitOp, which would throw before the slot could
  // be restored.
  PromiseResult r = co_await done.wait();
  if (r.ok) co_return;
  // A closed connection keeps the slot as it is; only an open one goes back to the previous
  // description.
  if (alive && !alive->_closed) alive->*slot = previous;
  throw RtcError(r.error);
}

Task<void> GstPeerConnection::addIceCandidate(IceCandidate candidate) {
  ensureOpen();
  // An empty candidate marks the end of candidates in WebRTC and is not passed on.
  if (candidate.candidate.trimmed().isEmpty()) co_return;
  // A given index wins over the mid. With index -1 and a mid that is the second section of the
  // remote description, the result is 1.
  int mline = candidate.sdpMLineIndex;
  if (mline < 0 && !candidate.sdpMid.isEmpty()) mline = mlineForMid(candidate.sdpMid);
  // With one bundled transport every candidate belongs to the first section.
  if (mline < 0) mline = 0;
  QByteArray text = candidate.candidate.trimmed().toUtf8();
  // Accepts a whole SDP line: "a=candidate:..." is cut to "candidate:...".
  if (text.startsWith("a=")) text = text.mid(2);
  g_signal_emit_by_name(_webrtc, "add-ice-candidate", guint(mline), text.constData());
  co_return;
}

// ---- media -------------------------------------------------------------------------------------

VideoSender* GstPeerConnection::addVideoSender(FrameSource* source) {
  ensureOpen();
  auto* sender = new GstVideoSender(_pipeline, _webrtc, source, _options, this);
  _senders.push_back(sender);
  // A sender without a transceiver gets no wrapper, so transceivers() can be shorter than
  // senders().
  if (sender->transceiver()) _transceivers.push_back(new GstTransceiver(sender->transceiver(), sender, this));
  return sender;
}

void GstPeerConnection::removeVideoSender(VideoSender* sender) {
  // Removal only takes the source away. The sender stays in the list, still shows up in senders()
  // and is deleted by the destructor; a pointer that is not in the list is ignored.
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
  if (!_remote) {
    _remote = std::make_unique<GstRemoteVideo>(_pipeline, this);
    QMutexLocker guard(&_live->lock);
    _live->remoteSink = _remote->sinkPad();
  }
  GstCaps* caps = gst_caps_from_string(kH264RtpCaps);
  GstWebRTCRTPTransceiver* t = nullptr;
  g_signal_emit_by_name(_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &t);
  gst_caps_unref(caps);
  if (!t) throw RtcError(QStringLiteral("cannot add a video receiver"));
  // NACK and retransmission (RTX) where the offer has them; an offer without answers without.
  g_object_set(t, "do-nack", TRUE, nullptr);
  auto* out = new GstTransceiver(t, nullptr, this);
  gst_object_unref(t);
  _transceivers.push_back(out);
  return out;
}

void GstPeerConnection::addAudioReceiver() {
  ensureOpen();
  _remoteAudio = new GstRemoteAudio(_pipeline, _options, this);
  {
    QMutexLocker guard(&_live->lock);
    _live->remoteAudioSink = _remoteAudio->sinkPad();
  }
  GstCaps* caps = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000");
  GstWebRTCRTPTransceiver* t = nullptr;
  g_signal_emit_by_name(_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &t);
  gst_caps_unref(caps);
  if (!t) throw RtcError(QStringLiteral("cannot add an audio receiver"));
  // Not listed among the transceivers: those are the video ones the codec preference governs.
  gst_object_unref(t);
}

RemoteAudio* GstPeerConnection::remoteAudio() const {
  return _remoteAudioArrived ? _remoteAudio : nullptr;
}

AudioSender* GstPeerConnection::addAudioSender() {
  ensureOpen();
  if (!_audioSender) _audioSender = new GstAudioSender(_pipeline, _webrtc, _options, this);
  return _audioSender;
}

QList<RtpTransceiver*> GstPeerConnection::transceivers() const {
  QList<RtpTransceiver*> out;
  for (RtpTransceiver* t : _transceivers) out << t;
  return out;
}

QList<RtcCodecCapability> GstPeerConnection::senderCapabilities(const QString& kind) const {
  // Video is the only kind with an entry; other kinds get an empty list.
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
  if (!alive || alive->_closed) co_return report;
  std::optional<VideoFrameCounters> sent;
  for (GstVideoSender* sender : alive->_senders) {
    if (!sent) sent.emplace();
    sent->frames += sender->framesEncoded();
    sent->keyFrames += sender->keyFramesEncoded();
    sent->width = sender->encodedWidth();
    sent->height = sender->encodedHeight();
  }
  std::optional<VideoFrameCounters> received;
  if (alive->_remote) received = alive->_remote->counters();
  if (sent) alive->addSessionReports(report);
  completeStats(report, sent, received);
  co_return report;
}

void GstPeerConnection::addSessionReports(RtcStatsReport& report) const {
  GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(_webrtc), "rtpbin");
  if (!rtpbin) return;
  // With bundling every stream is in session 0. Its stats take the session's own lock only.
  GObject* session = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", guint(0), &session);
  gst_object_unref(rtpbin);
  if (!session) return;
  GstStructure* stats = nullptr;
  g_object_get(session, "stats", &stats, nullptr);
  g_object_unref(session);
  addMissingSenderStreams(report, stats);
  if (stats) gst_structure_free(stats);
}

// ---- shutdown ----------------------------------------------------------------------------------

GstBusSyncReply GstPeerConnection::onBusMessage(GstBus*, GstMessage* message, gpointer live) {
  // Only errors and warnings are logged; other messages are discarded without a trace.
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
    // Logging goes through post() as well, so messages caused by the shutdown itself are not
    // reported.
    detail::liveOf(live)->post(
        [text](GstPeerConnection*) { qWarning().noquote() << "[rtc] pipeline:" << text; });
  }
  // A dropped message is ours to release. Kept, each one holds its source element (the
  // pipeline's own state changes included), so the pipeline and its ICE agent would never be
  // freed: every closed connection would leave its sockets and threads behind.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

void GstPeerConnection::close() {
  if (_closed) return;
  _closed = true;
  // 1. No more frames in, no more events out.
  for (GstVideoSender* s : _senders) s->detach();
  if (_audioSender) _audioSender->detach();
  {
    QMutexLocker guard(&_live->lock);
    _live->dead = true;
  }
  for (gulong id : std::exchange(_webrtcHandlers, {})) g_signal_handler_disconnect(_webrtc, id);
  for (auto& [key, ch] : _channels)
    for (gulong id : std::exchange(ch.handlers, {})) g_signal_handler_disconnect(ch.channel->handle(), id);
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
  for (auto& [key, ch] : _channels) ch.channel->shutDown();
  _iceConnectionState = IceConnectionState::Closed;
  _signalingState = SignalingState::Closed;
  auto ops = std::exchange(_ops, {});
  for (auto& [id, done] : ops)
    done.complete(PromiseResult{false, QStringLiteral("the peer connection is closed"), {}, {}});
}

// ---- factory -----------------------------------------------------------------------------------

GstPeerConnectionFactory::GstPeerConnectionFactory(GstRtcOptions options) : _options(options) {
  gst_init(nullptr, nullptr);
  // The DTLS elements make one certificate per process, with the first of them: an RSA key that
  // took half a second on a busy machine, inside the first offer of a host and the first answer
  // of a viewer. Made here, on a thread of its own, it is ready before anyone connects; a
  // connection that comes sooner waits only for the rest of it.
  _certificateWarmUp = std::thread([] {
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(dtls);
  });
}

GstPeerConnectionFactory::~GstPeerConnectionFactory() {
  if (_certificateWarmUp.joinable()) _certificateWarmUp.join();
}

// Passes on the RtcError thrown when webrtcbin is missing or cannot start.
std::unique_ptr<PeerConnection> GstPeerConnectionFactory::create(const RtcConfiguration& configuration) {
  return std::make_unique<GstPeerConnection>(configuration, _options);
}

}  // namespace halvoren::rtc
