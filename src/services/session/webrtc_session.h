#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_connection_factory.h"
#include "rtc/video_renderer.h"
#include "services/session/file_xfer_event.h"
#include "services/session/ice_server_list.h"
#include "services/session/media_link_stats.h"
#include "services/session/session_companions.h"
#include "services/session/session_context.h"
#include "services/session/session_sound.h"
#include "services/session/session_status.h"
#include "services/session/share_quality.h"
#include "services/session/source_switch_event.h"
#include "services/session/webrtc_role.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace halvoren {

class HostInput;
class PrivacyScreen;
class SignalSender;

// What a session is built from besides its own arguments.
struct WebrtcSessionServices {
  rtc::PeerConnectionFactory& peerConnections;
  Clock& clock;
  // The host's injector; may be absent on a viewer.
  HostInput* input = nullptr;
  SessionCompanionFactories companions = {};
  // Public STUN servers put ahead of any the cloud supplies (a setting; tests on an isolated
  // network pass none).
  QStringList builtInStunUrls = defaultStunUrls();
  // The host's monitors, darkened while the viewer asks for privacy; absent where that cannot
  // be done (the viewer is told so).
  PrivacyScreen* privacyScreen = nullptr;
  // Agent: what the host accepts from the viewer, asked at each message it governs; absent:
  // everything.
  std::function<ViewerAllowances()> allowances = {};
  // Agent: whether the host sends its sound (the host's setting), asked at each decision;
  // absent: it does.
  std::function<bool()> soundAllowed = {};
};

// The named construction arguments.
struct WebrtcSessionOptions {
  ShareQuality quality = presetForId(QStringLiteral("low"));
  std::optional<QString> preferredSourceId;
};

// One remote-desktop connection over WebRTC, either end. The agent (host) offers and sends its
// screen; the viewer answers and sends input. Signal messages go out through a SignalSender; the
// owner passes the peer's offer/answer/candidates to handleRemoteSignal and disposes the session
// exactly once. Lives on the event loop; nothing is emitted once dispose has started. A caller
// still awaiting one of its operations when it is destroyed gets ObjectDestroyedError.
class WebrtcSession : public QObject, public SessionContext {
  Q_OBJECT
 public:
  // Application heartbeat on the input channel: once the peer has shown that it beats, a
  // silence of this long counts as if ICE had failed. The stack alone keeps reporting a vanished
  // peer as connected for most of a minute. A peer that never beats is left to ICE: it owes us
  // no traffic while its user does nothing.
  static constexpr Ms heartbeatInterval{1000};
  static constexpr Ms peerSilenceLimit{5000};
  // While a file is on its way the association is full: on a slow, lossy link every message
  // behind the file's chunks, the peer's beats included, can wait out several retransmission
  // timeouts. The transfer's own limits still catch a peer that is gone.
  static constexpr Ms peerSilenceLimitWhileTransferring{45000};
  // A viewer sends each refresh request on both channels, and its stall watch repeats it every
  // look; one forced key frame answers them all.
  static constexpr Ms keyFrameMinInterval{1000};

  WebrtcSession(QVariantList iceServers, WebrtcRole role, QString sessionId, SignalSender& signal,
                WebrtcSessionServices services, WebrtcSessionOptions options = {}, QObject* parent = nullptr);
  ~WebrtcSession() override;

  // Renderers, peer connection, the two channels and, on the agent, the screen share. Errors
  // (connection, channel or capture) propagate.
  Task<> init() { return _tasks.guard(_init()); }
  // Agent: offer and send it. Throws "no_peer_connection" before init.
  Task<> createAndSendOffer() override { return _tasks.guard(_createAndSendOffer()); }
  // "session.offer", "session.answer" and "session.ice_candidate"; other types are ignored.
  Task<> handleRemoteSignal(QVariantMap message) {
    return _tasks.guard(_handleRemoteSignal(std::move(message)));
  }
  Task<> onAppResumed() { return _tasks.guard(_onAppResumed()); }
  void setViewerVisibility(bool visible);
  // Agent: the viewer's "session.viewer_ready" asked for sound; the next offer carries it.
  void setViewerWantsSound(bool wants) { _sound.setViewerWantsSound(wants); }
  // Agent: the host's sound setting changed; adds sound with a new offer when it is wanted now.
  Task<> refreshSound() { return _tasks.guard(_refreshSound()); }
  // Sound on either end: the host's track and capture, the viewer's playback.
  SessionSound& sound() { return _sound; }
  Task<> dispose() { return _tasks.guard(_dispose()); }

  // Control channel (viewer side).
  void sendInput(const QJsonObject& message);
  void setRemotePrivacy(bool on);
  void setRemoteControlAllowed(bool allowed);

  // Screen sources, forwarded to the screen-sharing companion.
  Task<std::vector<DesktopSourceInfo>> requestRemoteSources() { return _screenShare->requestRemoteSources(); }
  void requestSwitchSource(const QString& sourceId) { _screenShare->requestSwitchSource(sourceId); }
  std::optional<QString> currentSourceId() const { return _screenShare->currentSourceId(); }
  std::optional<QString> currentSourceName() const { return _screenShare->currentSourceName(); }

  // Clipboard, forwarded to the clipboard companion.
  Task<> syncClipboardFromLocal() { return _clipboard->syncClipboardFromLocal(); }
  Task<> sendClipboardText(QString text) { return _clipboard->sendClipboardText(std::move(text)); }

  rtc::VideoRenderer& remoteRenderer() { return _remoteRenderer; }
  rtc::VideoRenderer& localRenderer() { return _localRenderer; }
  bool controlAllowed() const { return _controlAllowed; }
  bool privacy() const { return _privacy; }
  // The peer has sent a heartbeat, so its silence now counts as a failure.
  bool peerSendsHeartbeat() const { return _peerBeats; }
  ScreenShareHook& screenShare() { return *_screenShare; }
  FileTransferHook& fileTransfer() { return *_fileTransfer; }
  ClipboardHook& clipboard() { return *_clipboard; }
  LinkHealthHook& linkHealth() { return *_linkHealth; }

  // SessionContext
  WebrtcRole role() const override { return _role; }
  QString sessionId() const override { return _sessionId; }
  bool isDisposed() const override { return _disposed; }
  Clock& clock() const override { return _clock; }
  rtc::PeerConnection* peerConnection() const override { return _pc.get(); }
  rtc::VideoRenderer* localPreview() override { return &_localRenderer; }
  HostInput* hostInput() const override { return _input; }
  ViewerAllowances viewerAllowances() const override;
  FileTransferHook* fileSender() override { return _fileTransfer.get(); }
  ShareQuality currentQuality() const override { return _currentQuality; }
  void setCurrentQuality(const ShareQuality& quality) override {
    _currentQuality = quality;
    _sound.qualityChanged(quality);
  }
  ShareQuality baseQuality() const override { return _baseQuality; }
  void setBaseQuality(const ShareQuality& quality) override { _baseQuality = quality; }
  std::optional<QString> preferredSourceId() const override { return _preferredSourceId; }
  QString mode() const override { return _mode; }
  void setMode(const QString& mode) override { _mode = mode; }
  bool iceEverConnected() const override { return _iceEverConnected; }
  void publishStatus(const SessionStatus& status) override;
  void publishFileEvent(const FileXferEvent& event) override;
  void publishSourceSwitch(const SourceSwitchEvent& event) override;
  void publishStats(const MediaLinkStats& stats) override;
  void sendOnInputPath(const QJsonObject& message) override;
  void sendOnTransferPath(const QJsonObject& message) override;
  rtc::DataChannel* inputChannel() const override { return _inputChannel; }
  rtc::DataChannel* transferChannel() const override { return _transferChannel; }
  bool isSendable(const rtc::DataChannel* channel) const override;
  Task<> qualityProfileStep(ShareQuality quality, bool restartCapture) override {
    return _tasks.guard(_qualityProfileStep(std::move(quality), restartCapture));
  }

 signals:
  void statusEvents(const halvoren::SessionStatus& status);
  void fileEvents(const halvoren::FileXferEvent& event);
  // Viewer: the host's screen switches.
  void sourceSwitchEvents(const halvoren::SourceSwitchEvent& event);
  void controlEvents(const QString& code);
  // Viewer: the host's sound arrived and plays unless sound().setPlaying(false) muted it.
  void remoteSoundArrived();
  void statsEvents(const halvoren::MediaLinkStats& stats);

 private:
  Task<> _init();
  Task<> _createAndSendOffer();
  Task<> _handleRemoteSignal(QVariantMap message);
  Task<> _onAppResumed();
  Task<> _dispose();
  Task<> _refreshSound();
  // Agent: darkens or restores the monitors and tells the viewer what came of it.
  void applyPrivacy(bool on);
  Task<> _qualityProfileStep(ShareQuality quality, bool restartCapture);

  void sendSignal(QVariantMap message);
  void onLocalCandidate(const rtc::IceCandidate& candidate);
  void sendLocalDescription(const QString& type, const rtc::SessionDescription& local);
  void sendLocalCandidate(const rtc::IceCandidate& candidate);
  void onIceConnectionState(rtc::IceConnectionState state);
  void onRemoteTrack(rtc::FrameSource* track, const QStringList& streamIds);
  void adoptChannel(rtc::DataChannel* channel);
  void installMessageHandler(rtc::DataChannel* channel);
  void announceSourceOnOpen(rtc::DataChannel* channel);
  void onChannelText(const QString& text);
  void onChannelBinary(const QByteArray& data);
  void dispatch(const QJsonObject& message);
  void applyInput(const QString& type, const QJsonObject& message);
  // Agent: reads what the host accepts now. A kind accepted again may be refused with a new
  // notice later; control taken away lets go of what this session holds pressed.
  ViewerAllowances observeAllowances();
  // Agent: tells the viewer `code` unless it was already told since the kind was last accepted.
  void refuseOnce(bool& told, const QString& code);
  void releaseHeldInput();
  void sendVia(rtc::DataChannel* first, rtc::DataChannel* second, const QJsonObject& message);
  void reportIceFailure();
  void startHeartbeat();
  void heartbeatTick();
  void notePeerAlive();
  void forceKeyFrame();
  // The transports are up: a key frame of the current picture goes out at once.
  void startPicture();
  Task<> onConnected();
  Task<> mediaPathReady();
  Task<> addRemoteCandidate(rtc::IceCandidate candidate);
  Task<> addPendingCandidates();
  Task<> answerOffer(rtc::SessionDescription offer);
  void closeChannelsAndConnection();

  const WebrtcRole _role;
  const QString _sessionId;
  const QVariantList _iceServers;
  const QStringList _builtInStunUrls;
  SignalSender& _signal;
  rtc::PeerConnectionFactory& _factory;
  Clock& _clock;
  HostInput* _input;
  PrivacyScreen* _privacyScreen;
  ShareQuality _baseQuality;
  ShareQuality _currentQuality;
  std::optional<QString> _preferredSourceId;

  rtc::VideoRenderer _remoteRenderer;
  rtc::VideoRenderer _localRenderer;
  std::unique_ptr<rtc::PeerConnection> _pc;
  QPointer<rtc::DataChannel> _inputChannel;
  QPointer<rtc::DataChannel> _transferChannel;

  bool _disposed = false;
  bool _closed = false;
  bool _remoteDescriptionSet = false;
  bool _iceFailureReported = false;
  bool _iceEverConnected = false;
  bool _iceUp = false;
  QList<rtc::IceCandidate> _pendingCandidates;
  // Our own candidates gathered before our first offer or answer went out, in gathering order.
  bool _localDescriptionSent = false;
  QList<rtc::IceCandidate> _heldLocalCandidates;
  QString _mode = QStringLiteral("unknown");
  bool _controlAllowed = true;
  bool _privacy = false;
  std::function<ViewerAllowances()> _allowances;
  bool _controlRefusalSent = false;
  bool _platformInputRefusalSent = false;
  bool _clipboardRefusalSent = false;
  // What the viewer pressed on the host and has not released yet.
  SessionSound _sound;
  QSet<int> _heldKeys;
  QSet<QString> _heldButtons;

  Timer _heartbeatTimer;
  qint64 _lastPeerMessageMs = 0;
  bool _peerSilenceReported = false;
  // Set by the peer's first heartbeat; until then its silence proves nothing.
  bool _peerBeats = false;
  std::optional<qint64> _lastForcedKeyFrameMs;

  // Companions are declared after the connection so they go first: they may hold its objects.
  std::unique_ptr<ScreenShareHook> _screenShare;
  std::unique_ptr<FileTransferHook> _fileTransfer;
  std::unique_ptr<ClipboardHook> _clipboard;
  std::unique_ptr<LinkHealthHook> _linkHealth;

  // Last: destroyed first, so no frame of a member coroutine outlives the members it uses.
  TaskScope _tasks;
};

}  // namespace halvoren
