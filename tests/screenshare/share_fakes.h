/*
 * Gives a ScreenShare everything it talks to without a display, a network or real time. A test
 * sets the public fields first, runs a step of the share and then reads what was recorded.
 * FakeShareSession is the centre: through it the share reaches the peer connection, the manual
 * clock, the input binding and the preview, and its messages and statuses are appended to lists in
 * order. The capturer is passed to the share separately, and its streams share one counter that
 * shows whether old captures were stopped. Failures are switches that stay on until the test
 * clears them, except the replacement gate, which works once.
 */
#pragma once

#include "support/recording_host_input.h"

#include "core/async/completer.h"
#include "core/async/manual_clock.h"
#include "platform/desktop_capturer.h"
#include "rtc/peer_connection.h"
#include "rtc/rtp_transceiver.h"
#include "rtc/video_renderer.h"
#include "rtc/video_sender.h"
#include "services/session/host_input.h"
#include "services/session/session_context.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace halvoren::test {

// Screen sharing only binds and clears; the recording sink keeps those calls in order.
using RecordingCaptureBinding = RecordingHostInput;

// A capturer whose screens, sizes and failures a test sets. Streams deliver nothing by
// themselves; they only report their size.
class FakeCapturer : public DesktopCapturer {
 public:
  // A plain aggregate, so tests can write the id, name and size in one braced list. The size
  // defaults to 1280x720 when left out.
  struct Screen {
    DesktopSourceInfo info;
    int width = 1280;
    int height = 720;
  };
  // Counts itself as running from construction until its first stop. The counter is shared, so a
  // stream may outlive its capturer and still count down correctly.
  class Stream : public DesktopCaptureStream {
   public:
    Stream(Screen s, std::shared_ptr<int> running) : _screen(std::move(s)), _running(std::move(running)) {
      ++*_running;
    }
    // Destruction counts as a stop, so releasing a stream without calling stop() also lowers the
    // counter.
    ~Stream() override { stop(); }
    QString sourceId() const override { return _screen.info.id; }
    QString sourceName() const override { return _screen.info.name; }
    int frameWidth() const override { return _screen.width; }
    int frameHeight() const override { return _screen.height; }
    CaptureCounters counters() const override { return {}; }
    // May be called repeatedly: a stop followed by destruction takes the counter from 1 to 0 once,
    // not on to -1.
    void stop() override {
      if (!_stopped) --*_running;
      _stopped = true;
    }

   private:
    Screen _screen;
    std::shared_ptr<int> _running;
    bool _stopped = false;
  };

  // Counts the call before it can throw, so failed listings are included.
  std::vector<DesktopSourceInfo> listSources() override {
    ++listCalls;
    if (failListing) throw std::runtime_error("display_unavailable");
    std::vector<DesktopSourceInfo> out;
    for (const auto& s : screens) out.push_back(s.info);
    return out;
  }
  // Records the request before any failure, so refused attempts are visible too. A set error wins
  // over the missing video, which is reported as a null stream. The sink is ignored, since no
  // frames are produced.
  std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints& c,
                                                     CaptureFrameSink*) override {
    captures.push_back(c);
    if (failCapture) throw std::runtime_error(failCapture->toStdString());
    if (noVideo || screens.empty()) return nullptr;
    // An id that matches no screen gets the first one, so a test has to check the recorded request
    // to see what was asked for.
    Screen chosen = screens.front();
    for (const auto& s : screens)
      if (s.info.id == c.sourceId) chosen = s;
    return std::make_unique<Stream>(chosen, running);
  }

  std::vector<Screen> screens;
  std::vector<CaptureConstraints> captures;
  int listCalls = 0;
  bool failListing = false;
  bool noVideo = false;
  // When set, its text becomes the message of the exception, which a restart passes on as its
  // error.
  std::optional<QString> failCapture;
  std::shared_ptr<int> running = std::make_shared<int>(0);  // streams not yet stopped
};

// Keeps the last accepted parameters and source, with switches to refuse either kind of change.
class ShareFakeSender : public rtc::VideoSender {
 public:
  explicit ShareFakeSender(rtc::FrameSource* source) : _source(source) {}
  rtc::FrameSource* source() const override { return _source; }
  rtc::RtcSendParameters getParameters() const override { return params; }
  // Counts the attempt first and stores the parameters only on success, so after a refusal the
  // count has grown but params still holds the old values.
  Task<void> setParameters(rtc::RtcSendParameters p) override {
    ++setCalls;
    if (failSet) throw rtc::RtcError(QStringLiteral("closed"));
    params = std::move(p);
    co_return;
  }
  // A refusal leaves both the source and the count untouched, so unlike setCalls, replaceCalls
  // counts only accepted replacements.
  Task<void> replaceSource(rtc::FrameSource* source) override {
    if (failReplace) throw rtc::RtcError(QStringLiteral("replace refused"));
    _source = source;
    ++replaceCalls;
    // The replacement is in effect, but its completion is reported only when the gate opens.
    if (auto gate = std::exchange(replaceGate, std::nullopt)) co_await gate->wait();
  }
  void requestKeyFrame() override {}
  qint64 framesEncoded() const override { return 0; }
  qint64 keyFramesEncoded() const override { return 0; }

  rtc::RtcSendParameters params;
  int setCalls = 0;
  int replaceCalls = 0;
  bool failSet = false;
  bool failReplace = false;
  std::optional<Completer<>> replaceGate;  // the next replacement completes when this does
  // Turns null by itself when the source is destroyed, so source() does not return a dangling
  // pointer after a switch has released the old track.
  QPointer<rtc::FrameSource> _source;
};

// A null sender marks a transceiver that only receives, and the direction follows from that.
class ShareFakeTransceiver : public rtc::RtpTransceiver {
 public:
  explicit ShareFakeTransceiver(rtc::VideoSender* sender) : _sender(sender) {}
  QString kind() const override { return QStringLiteral("video"); }
  QString mid() const override { return QStringLiteral("0"); }
  QString direction() const override {
    return _sender ? QStringLiteral("sendonly") : QStringLiteral("recvonly");
  }
  rtc::VideoSender* sender() const override { return _sender; }
  void setCodecPreferences(const QList<rtc::RtcCodecCapability>& codecs) override {
    // Throws before storing, so the preferences of a refusing transceiver stay as they were.
    if (fail) throw rtc::RtcError(QStringLiteral("no"));
    preferences = codecs;
  }
  rtc::VideoSender* _sender;
  QList<rtc::RtcCodecCapability> preferences;
  bool fail = false;
};

// Only what screen sharing touches: senders, transceivers, codec capabilities.
class SharePeerConnection : public rtc::PeerConnection {
 public:
  Task<rtc::SessionDescription> createOffer(rtc::OfferOptions) override {
    co_return rtc::SessionDescription{};
  }
  Task<rtc::SessionDescription> createAnswer() override { co_return rtc::SessionDescription{}; }
  Task<void> setLocalDescription(rtc::SessionDescription) override { co_return; }
  Task<void> setRemoteDescription(rtc::SessionDescription) override { co_return; }
  Task<void> addIceCandidate(rtc::IceCandidate) override { co_return; }
  std::optional<rtc::SessionDescription> localDescription() const override { return std::nullopt; }
  std::optional<rtc::SessionDescription> remoteDescription() const override { return std::nullopt; }
  rtc::SignalingState signalingState() const override { return rtc::SignalingState::Stable; }
  rtc::IceConnectionState iceConnectionState() const override { return rtc::IceConnectionState::New; }
  rtc::IceGatheringState iceGatheringState() const override { return rtc::IceGatheringState::New; }
  rtc::DataChannel* createDataChannel(const QString&, const rtc::DataChannelInit&) override {
    return nullptr;
  }
  // The list owns the sender and the transceiver only points to it. That pointer must be taken
  // before the move, which leaves the local one null. Addresses stay valid as the lists grow,
  // because the elements are held through unique pointers.
  rtc::VideoSender* addVideoSender(rtc::FrameSource* source) override {
    auto sender = std::make_unique<ShareFakeSender>(source);
    sender->failReplace = failReplaceOnNew;
    transceiverList.push_back(std::make_unique<ShareFakeTransceiver>(sender.get()));
    senderList.push_back(std::move(sender));
    return senderList.back().get();
  }
  // Only detaches the source. The sender stays in the list, so pointers to it remain valid and
  // later senders get higher indexes. The cast holds because senders are created only in
  // addVideoSender.
  void removeVideoSender(rtc::VideoSender* sender) override {
    ++removeCalls;
    static_cast<ShareFakeSender*>(sender)->_source = nullptr;
  }
  QList<rtc::VideoSender*> senders() const override {
    QList<rtc::VideoSender*> out;
    for (const auto& s : senderList) out << s.get();
    return out;
  }
  rtc::RtpTransceiver* addVideoReceiver() override {
    transceiverList.push_back(std::make_unique<ShareFakeTransceiver>(nullptr));
    return transceiverList.back().get();
  }
  QList<rtc::RtpTransceiver*> transceivers() const override {
    QList<rtc::RtpTransceiver*> out;
    for (const auto& t : transceiverList) out << t.get();
    return out;
  }
  // Returns the same list whatever kind is asked for, empty unless a test fills it.
  QList<rtc::RtcCodecCapability> senderCapabilities(const QString&) const override { return capabilities; }
  Task<rtc::RtcStatsReport> getStats() override { co_return rtc::RtcStatsReport{}; }
  void close() override {}

  // Throws on an index that was not added, so a test that forgot to start the share fails instead
  // of reading past the end.
  ShareFakeSender* sender(int i) const { return senderList.at(i).get(); }

  std::vector<std::unique_ptr<ShareFakeSender>> senderList;
  std::vector<std::unique_ptr<ShareFakeTransceiver>> transceiverList;
  QList<rtc::RtcCodecCapability> capabilities;
  int removeCalls = 0;
  // Copied into a sender when it is created, so it does not affect those that already exist.
  bool failReplaceOnNew = false;
};

// The session as screen sharing sees it, recording what it is asked to do.
class FakeShareSession : public SessionContext {
 public:
  explicit FakeShareSession(WebrtcRole role = WebrtcRole::agent) : _role(role) {}

  WebrtcRole role() const override { return _role; }
  QString sessionId() const override { return QStringLiteral("s1"); }
  bool isDisposed() const override { return disposed; }
  Clock& clock() const override { return manualClock; }
  rtc::PeerConnection* peerConnection() const override { return pc.get(); }
  rtc::VideoRenderer* localPreview() override { return &preview; }
  // Only the agent has an input to bind; a viewer gets null.
  HostInput* hostInput() const override { return _role == WebrtcRole::agent ? &injector : nullptr; }
  ShareQuality currentQuality() const override { return current; }
  void setCurrentQuality(const ShareQuality& q) override { current = q; }
  ShareQuality baseQuality() const override { return base; }
  void setBaseQuality(const ShareQuality& q) override { base = q; }
  std::optional<QString> preferredSourceId() const override { return preferred; }
  QString mode() const override { return QStringLiteral("p2p"); }
  void setMode(const QString&) override {}
  bool iceEverConnected() const override { return true; }
  void publishStatus(const SessionStatus& status) override { statuses << status.text(); }
  void publishFileEvent(const FileXferEvent& e) override { fileEvents.push_back(e); }
  void publishSourceSwitch(const SourceSwitchEvent& e) override { switchEvents.push_back(e); }
  void publishStats(const MediaLinkStats&) override {}
  // Both paths write to one list, so a test sees the order of messages but not which channel each
  // was meant for.
  void sendOnInputPath(const QJsonObject& m) override { sent << m; }
  void sendOnTransferPath(const QJsonObject& m) override { sent << m; }
  rtc::DataChannel* inputChannel() const override { return nullptr; }
  rtc::DataChannel* transferChannel() const override { return nullptr; }
  bool isSendable(const rtc::DataChannel*) const override { return true; }
  // Only counts the request. No negotiation follows, so a zero here proves that a switch kept the
  // connection as it was.
  Task<> createAndSendOffer() override {
    ++offers;
    co_return;
  }

  // Changes the current quality but not the base one, and ignores the flag.
  Task<> qualityProfileStep(ShareQuality quality, bool) override {
    current = quality;
    co_return;
  }

  // A message without a type appears as an empty string, so the result has as many entries as
  // there were messages.
  QStringList sentTypes() const {
    QStringList out;
    for (const auto& m : sent) out << m.value(QStringLiteral("type")).toString();
    return out;
  }

  WebrtcRole _role;
  bool disposed = false;
  // Mutable because the const accessors hand out a clock and an input binding that the caller may
  // change.
  mutable ManualClock manualClock;
  std::unique_ptr<SharePeerConnection> pc = std::make_unique<SharePeerConnection>();
  mutable RecordingCaptureBinding injector;
  rtc::VideoRenderer preview;
  // Both qualities start as "low", which is where the tests get their 15 frames and 800000 bits
  // per second when they set nothing else.
  ShareQuality current = presetForId(QStringLiteral("low"));
  ShareQuality base = presetForId(QStringLiteral("low"));
  // Left unset, it means no preference, which is different from an id that matches no screen,
  // although both lead to the first one.
  std::optional<QString> preferred;
  QStringList statuses;
  std::vector<FileXferEvent> fileEvents;
  std::vector<SourceSwitchEvent> switchEvents;
  QList<QJsonObject> sent;
  int offers = 0;
};

}  // namespace halvoren::test
