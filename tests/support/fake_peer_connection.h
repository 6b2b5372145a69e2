#pragma once

#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_connection_factory.h"
#include "rtc/rtp_transceiver.h"
#include "rtc/video_sender.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvoren::test {

// A data channel that records what is sent and lets a test deliver messages. sendText succeeds
// in any state but closing/closed unless told otherwise, so a test can see whether the caller's
// own rule let it try.
class FakeDataChannel : public rtc::DataChannel {
  Q_OBJECT
 public:
  FakeDataChannel(QString label, rtc::DataChannelInit init, QObject* parent = nullptr);

  QString label() const override { return _label; }
  int id() const override { return _init.id; }
  bool ordered() const override { return _init.ordered; }
  int maxPacketLifeTimeMs() const override { return _init.maxPacketLifeTimeMs; }
  QString protocol() const override { return _init.protocol; }
  bool negotiated() const override { return _init.negotiated; }
  rtc::DataChannelState readyState() const override { return _state; }
  quint64 bufferedAmount() const override { return 0; }
  quint64 bufferedAmountLowThreshold() const override { return _lowThreshold; }
  void setBufferedAmountLowThreshold(quint64 bytes) override { _lowThreshold = bytes; }
  bool sendText(const QString& text) override;
  bool sendBinary(const QByteArray& data) override;
  void close() override;

  const rtc::DataChannelInit& init() const { return _init; }
  // Emits opened/closed on the matching changes. The text form takes the standard names.
  void setState(rtc::DataChannelState state);
  void setState(const QString& state);
  void receiveText(const QString& text) { emit textMessage(text); }
  void receiveBinary(const QByteArray& data) { emit binaryMessage(data); }

  QStringList sentTexts;      // every text accepted
  int sendAttempts = 0;       // every sendText call, accepted or not
  bool refuseSends = false;   // sendText returns false
  bool throwOnSend = false;   // sendText throws RtcError
  bool throwOnClose = false;  // close throws RtcError
  int closeCalls = 0;

 private:
  QString _label;
  rtc::DataChannelInit _init;
  rtc::DataChannelState _state = rtc::DataChannelState::Connecting;
  quint64 _lowThreshold = 0;
};

class FakeVideoSender : public rtc::VideoSender {
  Q_OBJECT
 public:
  explicit FakeVideoSender(rtc::FrameSource* source, QObject* parent = nullptr)
      : VideoSender(parent), _source(source) {}
  rtc::FrameSource* source() const override { return _source; }
  rtc::RtcSendParameters getParameters() const override { return _params; }
  Task<void> setParameters(rtc::RtcSendParameters parameters) override;
  Task<void> replaceSource(rtc::FrameSource* source) override;
  void requestKeyFrame() override { ++keyFrameRequests; }
  qint64 framesEncoded() const override { return 0; }
  qint64 keyFramesEncoded() const override { return 0; }

  int keyFrameRequests = 0;

 private:
  QPointer<rtc::FrameSource> _source;
  rtc::RtcSendParameters _params;
};

// A scripted peer connection: every asynchronous operation completes at once with what the
// test configured; the signalling state follows the standard offer/answer transitions. Tests
// drive events with emitIceState, emitLocalCandidate, announceChannel and emitRemoteTrack.
class FakePeerConnection : public rtc::PeerConnection {
  Q_OBJECT
 public:
  explicit FakePeerConnection(rtc::RtcConfiguration configuration, QObject* parent = nullptr);
  ~FakePeerConnection() override;

  Task<rtc::SessionDescription> createOffer(rtc::OfferOptions options = {}) override;
  Task<rtc::SessionDescription> createAnswer() override;
  Task<void> setLocalDescription(rtc::SessionDescription description) override;
  Task<void> setRemoteDescription(rtc::SessionDescription description) override;
  Task<void> addIceCandidate(rtc::IceCandidate candidate) override;
  std::optional<rtc::SessionDescription> localDescription() const override { return _local; }
  std::optional<rtc::SessionDescription> remoteDescription() const override { return _remote; }
  rtc::SignalingState signalingState() const override { return _signalingState; }
  rtc::IceConnectionState iceConnectionState() const override { return _iceState; }
  rtc::IceGatheringState iceGatheringState() const override { return rtc::IceGatheringState::New; }
  rtc::DataChannel* createDataChannel(const QString& label, const rtc::DataChannelInit& init) override;
  rtc::VideoSender* addVideoSender(rtc::FrameSource* source) override;
  void removeVideoSender(rtc::VideoSender* sender) override;
  QList<rtc::VideoSender*> senders() const override;
  rtc::RtpTransceiver* addVideoReceiver() override { return nullptr; }
  QList<rtc::RtpTransceiver*> transceivers() const override { return {}; }
  QList<rtc::RtcCodecCapability> senderCapabilities(const QString&) const override { return {}; }
  // Counted, not built: this connection carries no sound.
  rtc::AudioSender* addAudioSender() override {
    ++audioSendersAsked;
    return nullptr;
  }
  Task<rtc::RtcStatsReport> getStats() override;
  void close() override;

  // Test controls; the text forms take the standard state names.
  void emitIceState(rtc::IceConnectionState state);
  void emitIceState(const QString& state);
  void emitLocalCandidate(const rtc::IceCandidate& candidate) { emit localCandidate(candidate); }
  FakeDataChannel* announceChannel(const QString& label);
  void emitRemoteTrack(rtc::FrameSource* track, const QStringList& streamIds) {
    emit remoteVideoTrack(track, streamIds);
  }
  void setSignalingState(rtc::SignalingState state) { _signalingState = state; }
  void setSignalingState(const QString& state);
  FakeDataChannel* channel(const QString& label) const;

  rtc::RtcConfiguration configuration;
  QString offerSdp = QStringLiteral("v=0\r\n");
  QString answerSdp = QStringLiteral("v=0\r\n");
  std::optional<rtc::OfferOptions> lastOfferOptions;
  std::optional<QString> failRemoteDescription;  // setRemoteDescription throws this text
  bool failAddCandidate = false;
  // Emitted from inside setLocalDescription, before it returns: a real stack starts gathering
  // when the description is applied and its first candidates can beat the call's own reply.
  QList<rtc::IceCandidate> gatherOnLocalDescription;
  QList<rtc::IceCandidate> addedCandidates;  // given to the connection, in order
  QList<rtc::SessionDescription> remoteDescriptions;
  QList<rtc::SessionDescription> localDescriptions;
  std::vector<QPointer<FakeDataChannel>> createdChannels;  // by createDataChannel, in order
  std::vector<QPointer<FakeDataChannel>> announcedChannels;
  bool closed = false;
  int createDataChannelFailuresAfter = -1;  // >= 0: that many succeed, then nullptr
  // What getStats answers; called once per read so a script can move on between reads. Empty:
  // no reports. failStats makes getStats throw.
  std::function<rtc::RtcStatsReport()> scriptedStats;
  bool failStats = false;
  int statsReads = 0;
  int audioSendersAsked = 0;

 private:
  rtc::SignalingState _signalingState = rtc::SignalingState::Stable;
  rtc::IceConnectionState _iceState = rtc::IceConnectionState::New;
  std::optional<rtc::SessionDescription> _local;
  std::optional<rtc::SessionDescription> _remote;
  std::vector<FakeVideoSender*> _senders;
};

// Hands out FakePeerConnections and keeps a pointer to the latest for the test.
class FakePeerConnectionFactory : public rtc::PeerConnectionFactory {
 public:
  std::unique_ptr<rtc::PeerConnection> create(const rtc::RtcConfiguration& configuration) override;

  QPointer<FakePeerConnection> last;
  int created = 0;
  bool failCreate = false;
};

}  // namespace halvoren::test
