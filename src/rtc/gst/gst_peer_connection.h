#pragma once

#include "core/async/completer.h"
#include "rtc/gst/gst_audio_sender.h"
#include "rtc/gst/gst_data_channel.h"
#include "rtc/gst/gst_ice_servers.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/gst/gst_video_sender.h"
#include "rtc/peer_connection.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace halvoren::rtc {

class GstRemoteAudio;
class GstRemoteVideo;

namespace detail {
// Holds Qt values rather than GStreamer structures, so it stays valid on the loop thread after the
// promise is released. A result nobody filled in reads as a failure, since ok starts false.
struct PromiseResult {
  bool ok = false;
  QString error;
  QString sdp;
  QList<QVariantMap> stats;
};
struct Liveness;
}  // namespace detail

// PeerConnection on webrtcbin. Lives on the loop thread; everything webrtcbin reports on its
// own threads is copied there and posted to _bridge, so nothing runs after this object or
// its pipeline is gone. No webrtcbin callback touches this object directly: each holds the
// shared liveness record, which outlives both.
class GstPeerConnection : public PeerConnection {
  Q_OBJECT
 public:
  GstPeerConnection(const RtcConfiguration& configuration, const GstRtcOptions& options);
  ~GstPeerConnection() override;

  Task<SessionDescription> createOffer(OfferOptions options) override;
  Task<SessionDescription> createAnswer() override;
  Task<void> setLocalDescription(SessionDescription description) override;
  Task<void> setRemoteDescription(SessionDescription description) override;
  Task<void> addIceCandidate(IceCandidate candidate) override;
  std::optional<SessionDescription> localDescription() const override { return _localDescription; }
  std::optional<SessionDescription> remoteDescription() const override { return _remoteDescription; }
  SignalingState signalingState() const override { return _signalingState; }
  IceConnectionState iceConnectionState() const override { return _iceConnectionState; }
  IceGatheringState iceGatheringState() const override { return _iceGatheringState; }
  DataChannel* createDataChannel(const QString& label, const DataChannelInit& init) override;
  VideoSender* addVideoSender(FrameSource* source) override;
  void removeVideoSender(VideoSender* sender) override;
  QList<VideoSender*> senders() const override;
  RtpTransceiver* addVideoReceiver() override;
  QList<RtpTransceiver*> transceivers() const override;
  QList<RtcCodecCapability> senderCapabilities(const QString& kind) const override;
  AudioSender* addAudioSender() override;
  AudioSender* audioSender() const override { return _audioSender; }
  RemoteAudio* remoteAudio() const override;
  Task<RtcStatsReport> getStats() override;
  void close() override;

  // The element itself, for tests that drive webrtcbin's own signals.
  GstElement* webrtcbin() const { return _webrtc; }

 private:
  struct Channel {
    GstDataChannel* channel;
    // GObject handler ids mean something only together with the instance they were connected on,
    // so they are kept per channel, apart from _webrtcHandlers.
    std::vector<gulong> handlers;
  };
  using DescriptionSlot = std::optional<SessionDescription> GstPeerConnection::*;
  Task<SessionDescription> createDescription(const char* action, QString type);
  Task<void> applyDescription(const char* action, DescriptionSlot slot, SessionDescription description);
  // webrtcbin callbacks (its threads): copy, post, return. Their data is the liveness record.
  static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer);
  static void onNewJitterBuffer(GstElement*, GstElement* jitterBuffer, guint, guint, gpointer flag);
  static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer live);
  static void onNegotiationNeeded(GstElement*, gpointer live);
  static void onStateNotify(GObject*, GParamSpec* spec, gpointer live);
  static void onPadAdded(GstElement*, GstPad* pad, gpointer live);
  static void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer live);
  static void onPromise(GstPromise* promise, gpointer hook);
  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer live);

  static std::vector<gulong> hookChannel(const std::shared_ptr<detail::Liveness>& live,
                                         GstWebRTCDataChannel* channel, quint64 key);
  static void dispatchChannel(gpointer hook, std::function<void(GstDataChannel*)> fn);
  template <class Callback>
  void connectWebrtc(const char* signal, Callback callback);
  void ensureOpen() const;
  // The RTP session's receiver reports where webrtcbin's statistics left them out.
  void addSessionReports(RtcStatsReport& report) const;
  void beginOp(GstPromise** promise, Completer<detail::PromiseResult>& done, bool wantStats);
  void finishOp(quint64 id, detail::PromiseResult result);
  void adoptChannel(quint64 key, GstDataChannel* channel, std::vector<gulong> handlers);
  void handleIceConnectionState(IceConnectionState state);
  void handleSignalingState(SignalingState state);
  void handleIceGatheringState(IceGatheringState state);
  void handleLocalCandidate(int mline, const QString& candidate);
  void handleRemotePad(int mline, bool audio);
  // The viewer's receive-only Opus transceiver, for an offer that carries sound.
  void addAudioReceiver();
  int mlineForMid(const QString& mid) const;
  QString midForMline(int mline) const;

  GstRtcOptions _options;
  GstElement* _pipeline = nullptr;
  // The peer's last description asked for NACK; read on streaming threads.
  std::shared_ptr<std::atomic<bool>> _peerNacks = std::make_shared<std::atomic<bool>>(false);
  GstElement* _webrtc = nullptr;
  QObject* _bridge;
  bool _closed = false;
  std::shared_ptr<detail::Liveness> _live;
  std::vector<gulong> _webrtcHandlers;

  // These copies can trail webrtcbin's own state until the posted change has been handled.
  SignalingState _signalingState = SignalingState::Stable;
  IceConnectionState _iceConnectionState = IceConnectionState::New;
  IceGatheringState _iceGatheringState = IceGatheringState::New;
  std::optional<SessionDescription> _localDescription;
  std::optional<SessionDescription> _remoteDescription;

  std::map<quint64, Completer<detail::PromiseResult>> _ops;
  std::map<quint64, Channel> _channels;
  std::vector<GstVideoSender*> _senders;
  std::vector<RtpTransceiver*> _transceivers;
  std::unique_ptr<GstRemoteVideo> _remote;
  GstAudioSender* _audioSender = nullptr;
  GstRemoteAudio* _remoteAudio = nullptr;
  bool _remoteAudioArrived = false;
};

}  // namespace halvoren::rtc
