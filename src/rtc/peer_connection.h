#pragma once

// moc cannot parse the coroutine headers; it needs only the declarations below.
#ifndef Q_MOC_RUN
#include "core/async/task.h"
#endif
#include "rtc/audio_sender.h"
#include "rtc/data_channel.h"
#include "rtc/frame_source.h"
#include "rtc/remote_audio.h"
#include "rtc/rtc_states.h"
#include "rtc/rtc_types.h"
#include "rtc/rtp_transceiver.h"
#include "rtc/video_sender.h"

#include <QObject>
#include <QStringList>

namespace halvoren::rtc {

// An RTCPeerConnection. Every call and every signal is on the loop thread; the objects it
// hands out (channels, senders, transceivers, remote tracks) are owned by it and stay valid
// until it is destroyed. Async operations throw RtcError on failure.
//
// States are values (rtc_states.h); the stack's own spelling never crosses this interface.
class PeerConnection : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~PeerConnection() override = default;

  virtual Task<SessionDescription> createOffer(OfferOptions options = {}) = 0;
  virtual Task<SessionDescription> createAnswer() = 0;
  virtual Task<void> setLocalDescription(SessionDescription description) = 0;
  virtual Task<void> setRemoteDescription(SessionDescription description) = 0;
  // A candidate given only by sdpMid is mapped to its m-line through the remote description.
  // An empty candidate text (end of candidates) is accepted and ignored.
  virtual Task<void> addIceCandidate(IceCandidate candidate) = 0;

  virtual std::optional<SessionDescription> localDescription() const = 0;
  virtual std::optional<SessionDescription> remoteDescription() const = 0;
  virtual SignalingState signalingState() const = 0;
  virtual IceConnectionState iceConnectionState() const = 0;
  virtual IceGatheringState iceGatheringState() const = 0;

  // Negotiated channels must be created before the first offer or remote description.
  virtual DataChannel* createDataChannel(const QString& label, const DataChannelInit& init) = 0;

  // Adds a send-only video transceiver fed from source (addTrack).
  virtual VideoSender* addVideoSender(FrameSource* source) = 0;
  // Stops sending the sender's track (removeTrack); the transceiver stays.
  virtual void removeVideoSender(VideoSender* sender) = 0;
  virtual QList<VideoSender*> senders() const = 0;
  // Adds a receive-only video transceiver (a viewer answering a send-only offer). A remote
  // offer with video and no local video transceiver adds one by itself.
  virtual RtpTransceiver* addVideoReceiver() = 0;
  virtual QList<RtpTransceiver*> transceivers() const = 0;
  // Adds a send-only Opus transceiver carrying the host's sound, capture off. A stack without
  // sound returns nullptr, and the offer stays as it was.
  virtual AudioSender* addAudioSender() { return nullptr; }
  virtual AudioSender* audioSender() const { return nullptr; }
  // The received sound, once its track arrived; nullptr before and on a stack without sound.
  virtual RemoteAudio* remoteAudio() const { return nullptr; }
  // RTCRtpSender.getCapabilities(kind).codecs; empty for a kind the stack cannot send.
  virtual QList<RtcCodecCapability> senderCapabilities(const QString& kind) const = 0;

  virtual Task<RtcStatsReport> getStats() = 0;

  // Ends everything at once: channels close, ICE goes closed, nothing is emitted afterwards.
  // Idempotent; does not block on the network.
  virtual void close() = 0;

 signals:
  void iceConnectionStateChanged(halvoren::rtc::IceConnectionState state);
  void iceGatheringStateChanged(halvoren::rtc::IceGatheringState state);
  void signalingStateChanged(halvoren::rtc::SignalingState state);
  void localCandidate(const IceCandidate& candidate);
  // A remote video track arrived; streamIds holds the ids of the streams it belongs to.
  void remoteVideoTrack(FrameSource* track, const QStringList& streamIds);
  // The remote sound track arrived and plays (unless muted).
  void remoteAudioTrack(halvoren::rtc::RemoteAudio* audio);
  // A channel the remote side announced (not the negotiated ones created here).
  void dataChannel(DataChannel* channel);
  void negotiationNeeded();
  // ICE and the DTLS handshake are both done: media sent from now on reaches the peer.
  void transportConnected();
};

}  // namespace halvoren::rtc
