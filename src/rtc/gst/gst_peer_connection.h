#pragma once

#include "core/async/completer.h"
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

namespace detail {
struct PromiseResult {
  bool ok = false;
  QString error;
  QString sdp;
  QList<QVariantMap> stats;
};
struct ChannelHook;
struct Liveness;
class GstRemoteVideo;
}  // namespace detail

// PeerConnection on webrtcbin. Lives on the loop thread; everything webrtcbin reports on its
// own threads is copied there and posted to _bridge, so nothing runs after this object or
// its pipeline is gone.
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
  QString signalingState() const override { return _signalingState; }
  QString iceConnectionState() const override { return _iceConnectionState; }
  QString iceGatheringState() const override { return _iceGatheringState; }
  DataChannel* createDataChannel(const QString& label, const DataChannelInit& init) override;
  VideoSender* addVideoSender(FrameSource* source) override;
  void removeVideoSender(VideoSender* sender) override;
  QList<VideoSender*> senders() const override;
  RtpTransceiver* addVideoReceiver() override;
  QList<RtpTransceiver*> transceivers() const override;
  QList<RtcCodecCapability> senderCapabilities(const QString& kind) const override;
  Task<RtcStatsReport> getStats() override;
  void close() override;

 private:
  using DescriptionSlot = std::optional<SessionDescription> GstPeerConnection::*;
  Task<SessionDescription> createDescription(const char* action, QString type);
  Task<void> applyDescription(const char* action, DescriptionSlot slot, SessionDescription description);
  // webrtcbin callbacks (its threads): copy, post, return.
  static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self);
  static void onNegotiationNeeded(GstElement*, gpointer self);
  static void onStateNotify(GObject*, GParamSpec* spec, gpointer self);
  static void onPadAdded(GstElement*, GstPad* pad, gpointer self);
  static void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer self);
  static void onPromise(GstPromise* promise, gpointer hook);
  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer self);

  void ensureOpen() const;
  quint64 beginOp(GstPromise** promise, Completer<detail::PromiseResult>& done, bool wantStats);
  void finishOp(quint64 id, detail::PromiseResult result);
  static detail::ChannelHook* connectChannel(GstPeerConnection* pc, GstWebRTCDataChannel* channel,
                                             quint64 key);
  static void dispatchChannel(gpointer hook, std::function<void(GstDataChannel*)> fn);
  void handleState(const QString& property, const QString& value);
  void handleLocalCandidate(int mline, const QString& candidate);
  void handleRemotePad(int mline);
  void addStatsFromProbes(RtcStatsReport& report) const;
  int mlineForMid(const QString& mid) const;
  QString midForMline(int mline) const;

  GstRtcOptions _options;
  GstElement* _pipeline = nullptr;
  GstElement* _webrtc = nullptr;
  QObject* _bridge;
  bool _closed = false;
  std::shared_ptr<detail::Liveness> _live;

  QString _signalingState = QStringLiteral("stable");
  QString _iceConnectionState = QStringLiteral("new");
  QString _iceGatheringState = QStringLiteral("new");
  std::optional<SessionDescription> _localDescription;
  std::optional<SessionDescription> _remoteDescription;

  std::atomic<quint64> _nextKey{1};
  std::map<quint64, Completer<detail::PromiseResult>> _ops;
  std::map<quint64, GstDataChannel*> _channels;
  // Handler data of every channel; kept until the pipeline has stopped.
  std::vector<std::shared_ptr<detail::ChannelHook>> _sharedHooks;
  std::vector<GstVideoSender*> _senders;
  std::vector<RtpTransceiver*> _transceivers;
  detail::GstRemoteVideo* _remote = nullptr;
};

}  // namespace halvoren::rtc
