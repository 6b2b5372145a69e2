#include "services/session/webrtc_session.h"

#include "core/protocol/message_types.h"
#include "platform/privacy_screen.h"
#include "rtc/data_channel.h"
#include "services/cloud/signal_sender.h"
#include "services/session/file_transfer.h"
#include "services/session/host_input.h"
#include "services/session/ice_server_list.h"
#include "services/session/link_health.h"
#include "services/session/sdp_rewrite.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace halvoren {

namespace {

// adoptChannel() recognises announced channels by these labels, so both ends have to use the same
// ones.
const QString kInputLabel = QStringLiteral("input");
const QString kTransferLabel = QStringLiteral("xfer");

// A field of the wrong kind loses the whole message; the dispatcher swallows this.
struct WrongFieldKind : std::runtime_error {
  explicit WrongFieldKind(const QString& key)
      : std::runtime_error(("wrong_field_kind:" + key).toStdString()) {}
};

// An explicit null counts as a field left out, so callers apply the same default to both.
bool isMissing(const QJsonValue& v) {
  return v.isUndefined() || v.isNull();
}

std::optional<double> numberField(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (isMissing(v)) return std::nullopt;
  // A missing field gives nullopt and the caller picks the default, but a wrong type throws. For
  // "x", null ends up as 0 in applyInput(), while the text "5" drops the message with
  // "wrong_field_kind:x".
  if (!v.isDouble()) throw WrongFieldKind(key);
  return v.toDouble();
}

std::optional<QString> textField(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (isMissing(v)) return std::nullopt;
  if (!v.isString()) throw WrongFieldKind(key);
  return v.toString();
}

// Truncation toward zero, saturated so an absurd value from the wire cannot overflow.
int truncToInt(double v) {
  // NaN has to go first: it compares false with both limits, so the clamp would let it through,
  // and converting it to int is undefined.
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<int>::min();
  constexpr double hi = std::numeric_limits<int>::max();
  // The clamp works on doubles, before the cast, because casting an out-of-range double is
  // undefined. For example -1.7 gives -1 and 1e12 gives 2147483647.
  return static_cast<int>(std::trunc(std::clamp(v, lo, hi)));
}

bool isTrue(const QJsonValue& v) {
  // Only a JSON true counts; the number 1, the text "true" and a missing field are all false.
  return v.isBool() && v.toBool();
}

QString encode(const QJsonObject& message) {
  return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

template <class Hook>
std::unique_ptr<Hook> makeHook(const std::function<std::unique_ptr<Hook>(SessionContext&)>& factory,
                               SessionContext& context) {
  // Both an empty factory and one that returns null end in the no-op base. The companion pointers
  // are therefore set once the constructor is done, and the session calls them without a check.
  if (factory) {
    if (auto hook = factory(context)) return hook;
  }
  return std::make_unique<Hook>();
}

}  // namespace

WebrtcSession::WebrtcSession(QVariantList iceServers, WebrtcRole role, QString sessionId,
                             SignalSender& signal, WebrtcSessionServices services,
                             WebrtcSessionOptions options, QObject* parent)
    : QObject(parent),
      _role(role),
      _sessionId(std::move(sessionId)),
      _iceServers(std::move(iceServers)),
      _builtInStunUrls(services.builtInStunUrls),
      _signal(signal),
      _factory(services.peerConnections),
      _clock(services.clock),
      _input(services.input),
      _privacyScreen(services.privacyScreen),
      _allowances(std::move(services.allowances)),
      _baseQuality(options.quality),
      _currentQuality(options.quality),
      _preferredSourceId(std::move(options.preferredSourceId)),
      _sound(role, std::move(services.soundAllowed),
             [this](const QJsonObject& message) { sendOnTransferPath(message); }) {
  _screenShare = makeHook(services.companions.screenShare, *this);
  // Files travel on every session; a factory replaces the companion (tests, other folders).
  if (services.companions.fileTransfer)
    _fileTransfer = makeHook(services.companions.fileTransfer, *this);
  else
    _fileTransfer = std::make_unique<FileTransfer>(*this);
  _clipboard = makeHook(services.companions.clipboard, *this);
  // Link health needs nothing but the session and its screen share, so every session has it
  // unless the caller supplies its own.
  if (services.companions.linkHealth)
    _linkHealth = makeHook(services.companions.linkHealth, *this);
  else
    _linkHealth = std::make_unique<LinkHealth>(*this, *_screenShare);
}

WebrtcSession::~WebrtcSession() {
  // Owners dispose first; this only makes sure nothing of ours runs once we are gone. Suspended
  // member coroutines go with _tasks, right after this body and before any other member.
  _disposed = true;
  _heartbeatTimer.cancel();
  // Does nothing after a completed _dispose(), since _closed is already set. Otherwise it closes
  // the channels, the capture and the connection here.
  closeChannelsAndConnection();
}

// ---- set-up -------------------------------------------------------------------------------

Task<> WebrtcSession::_init() {
  if (_disposed || _pc) co_return;
  _remoteRenderer.initialize();
  _localRenderer.initialize();

  QVariantMap config{
      {QStringLiteral("iceServers"), preferP2pIceServers(_iceServers, _builtInStunUrls)},
      {QStringLiteral("builtInStunUrls"), _builtInStunUrls},
      {QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")},
      {QStringLiteral("bundlePolicy"), QStringLiteral("max-bundle")},
      {QStringLiteral("rtcpMuxPolicy"), QStringLiteral("require")},
      {QStringLiteral("iceTransportPolicy"), QStringLiteral("all")},
      {QStringLiteral("iceCandidatePoolSize"), 10},
  };
  _pc = _factory.create(rtc::RtcConfiguration::fromMap(config));
  if (!_pc) throw rtc::RtcError(QStringLiteral("peer_connection_failed"));

  _screenShare->applyCodecPreference();

  connect(_pc.get(), &rtc::PeerConnection::localCandidate, this, &WebrtcSession::onLocalCandidate);
  connect(_pc.get(), &rtc::PeerConnection::iceConnectionStateChanged, this,
          &WebrtcSession::onIceConnectionState);
  connect(_pc.get(), &rtc::PeerConnection::remoteVideoTrack, this, &WebrtcSession::onRemoteTrack);
  if (_role == WebrtcRole::agent)
    connect(_pc.get(), &rtc::PeerConnection::transportConnected, this, &WebrtcSession::startPicture);
  connect(_pc.get(), &rtc::PeerConnection::dataChannel, this, &WebrtcSession::adoptChannel);
  connect(_pc.get(), &rtc::PeerConnection::remoteAudioTrack, this, [this](rtc::RemoteAudio* audio) {
    if (_disposed) return;
    _sound.adoptRemote(audio);
    emit remoteSoundArrived();
  });

  // Both ends create both channels with fixed ids before any negotiation, so neither is
  // announced in-band and the stack never has to open a channel after its transport exists.
  rtc::DataChannelInit inputInit;
  inputInit.id = 0;
  inputInit.negotiated = true;
  inputInit.ordered = false;
  inputInit.maxPacketLifeTimeMs = 80;
  inputInit.protocol = QStringLiteral("sctp");
  rtc::DataChannel* input = _pc->createDataChannel(kInputLabel, inputInit);
  if (!input) throw rtc::RtcError(QStringLiteral("data_channel_failed"));
  _inputChannel = input;
  installMessageHandler(input);

  rtc::DataChannelInit xferInit;
  xferInit.id = 1;
  xferInit.negotiated = true;
  xferInit.ordered = true;
  xferInit.protocol = QStringLiteral("sctp");
  rtc::DataChannel* xfer = _pc->createDataChannel(kTransferLabel, xferInit);
  if (!xfer) throw rtc::RtcError(QStringLiteral("data_channel_failed"));
  _transferChannel = xfer;
  installMessageHandler(xfer);
  announceSourceOnOpen(xfer);

  if (_role == WebrtcRole::agent) co_await _screenShare->startShare();
}

// ---- offer / answer -----------------------------------------------------------------------

Task<> WebrtcSession::_createAndSendOffer() {
  if (_disposed) co_return;
  if (!_pc) throw std::runtime_error("no_peer_connection");
  rtc::OfferOptions options;
  options.offerToReceiveVideo = _role == WebrtcRole::viewer;
  options.offerToReceiveAudio = false;
  // Sound travels only to a viewer that asked for it: any other gets the offer it always got.
  if (_role == WebrtcRole::agent) _sound.beforeOffer(*_pc, _currentQuality);
  const rtc::SessionDescription offer = co_await _pc->createOffer(options);
  if (_disposed || !_pc) co_return;
  const rtc::SessionDescription local{offer.type, preferH264Sdp(offer.sdp)};
  co_await _pc->setLocalDescription(local);
  if (_disposed) co_return;
  sendLocalDescription(signal_type::offer, local);
}

Task<> WebrtcSession::_handleRemoteSignal(QVariantMap message) {
  // The message is taken by value because the coroutine may resume after the caller's map is gone.
  if (_disposed || !_pc) co_return;
  const QString type = message.value(QStringLiteral("type")).toString();

  if (type == signal_type::offer) {
    const QVariant sdp = message.value(QStringLiteral("sdp"));
    // A message without a description map throws to the awaiting caller. A description that the
    // stack itself refuses is published as a status instead.
    if (sdp.typeId() != QMetaType::QVariantMap) throw std::invalid_argument("invalid_sdp");
    const rtc::SignalingState state = _pc->signalingState();
    // An offer that crosses one of our own finds the state HaveLocalOffer and is dropped without a
    // status; our offer stands and still waits for its answer.
    if (state != rtc::SignalingState::Stable && state != rtc::SignalingState::HaveRemoteOffer) co_return;
    const QVariantMap desc = sdp.toMap();
    // Named, not braced inside the co_await: g++ 12 destroys such temporaries twice.
    rtc::SessionDescription offer{desc.value(QStringLiteral("type")).toString(),
                                  desc.value(QStringLiteral("sdp")).toString()};
    co_await answerOffer(std::move(offer));
  } else if (type == signal_type::answer) {
    const QVariant sdp = message.value(QStringLiteral("sdp"));
    if (sdp.typeId() != QMetaType::QVariantMap) throw std::invalid_argument("invalid_sdp");
    const rtc::SignalingState state = _pc->signalingState();
    // Once an answer is applied the state is Stable, so a repeated or late answer ends here and
    // leaves the running connection alone.
    if (state != rtc::SignalingState::HaveLocalOffer && state != rtc::SignalingState::HaveRemotePranswer)
      co_return;
    const QVariantMap desc = sdp.toMap();
    rtc::SessionDescription answer{desc.value(QStringLiteral("type")).toString(),
                                   desc.value(QStringLiteral("sdp")).toString()};
    try {
      co_await _pc->setRemoteDescription(std::move(answer));
    } catch (const std::exception& e) {
      // After a refusal _remoteDescriptionSet is not raised, so during the first negotiation later
      // candidates keep queueing.
      if (!_disposed) publishStatus({status_code::signalAnswerIgnored, QString::fromUtf8(e.what())});
      co_return;
    }
    if (_disposed) co_return;
    // Set before the drain, because addPendingCandidates() returns at once while the flag is down.
    _remoteDescriptionSet = true;
    co_await addPendingCandidates();
  } else if (type == signal_type::iceCandidate) {
    const QVariant raw = message.value(QStringLiteral("candidate"));
    if (raw.typeId() != QMetaType::QVariantMap) throw std::invalid_argument("invalid_candidate");
    const QVariantMap c = raw.toMap();
    rtc::IceCandidate candidate;
    candidate.candidate = c.value(QStringLiteral("candidate")).toString();
    const QVariant mid = c.value(QStringLiteral("sdpMid"));
    // Mirrors onLocalCandidate(), which sends null for an empty mid or a negative index. A null or
    // missing value leaves the candidate's default in place, while index 0 is a real value and is
    // taken over.
    if (mid.isValid() && !mid.isNull()) candidate.sdpMid = mid.toString();
    const QVariant index = c.value(QStringLiteral("sdpMLineIndex"));
    if (index.isValid() && !index.isNull()) candidate.sdpMLineIndex = index.toInt();
    co_await addRemoteCandidate(candidate);
  }
}

Task<> WebrtcSession::answerOffer(rtc::SessionDescription offer) {
  try {
    co_await _pc->setRemoteDescription(offer);
  } catch (const std::exception& e) {
    if (!_disposed) publishStatus({status_code::signalOfferIgnored, QString::fromUtf8(e.what())});
    co_return;
  }
  if (_disposed || !_pc) co_return;
  _remoteDescriptionSet = true;
  co_await addPendingCandidates();
  if (_disposed || !_pc) co_return;
  // Transceivers exist only now that the offer is applied.
  _screenShare->applyCodecPreference();
  const rtc::SessionDescription answer = co_await _pc->createAnswer();
  if (_disposed || !_pc) co_return;
  const rtc::SessionDescription local{answer.type, preferH264Sdp(answer.sdp)};
  co_await _pc->setLocalDescription(local);
  if (_disposed) co_return;
  sendLocalDescription(signal_type::answer, local);
}

Task<> WebrtcSession::_refreshSound() {
  if (_disposed || !_pc || !_sound.refresh()) co_return;
  // The sound was not offered when the viewer asked for it (the host did not allow it then).
  if (_remoteDescriptionSet) co_await _createAndSendOffer();
}

Task<> WebrtcSession::addRemoteCandidate(rtc::IceCandidate candidate) {
  if (!_pc) co_return;
  // Candidates can overtake the description they belong to, and the stack does not accept them
  // without one. They wait here in order of arrival until addPendingCandidates() hands them over.
  if (!_remoteDescriptionSet) {
    _pendingCandidates << candidate;
    co_return;
  }
  try {
    co_await _pc->addIceCandidate(candidate);
  } catch (const std::exception& e) {
    // A refused candidate is logged and not raised, since it is just one possible route and others
    // may still connect.
    qDebug() << "[session] remote candidate refused:" << e.what();
  }
}

Task<> WebrtcSession::addPendingCandidates() {
  if (!_pc || !_remoteDescriptionSet) co_return;
  // Emptied before the drain: candidates that arrive meanwhile go straight to the connection.
  const QList<rtc::IceCandidate> pending = std::exchange(_pendingCandidates, {});
  for (const rtc::IceCandidate& candidate : pending) {
    // Checked on every round because each await lets other work run, a dispose included. A refusal
    // is caught inside the loop so that the remaining candidates are still tried.
    if (_disposed || !_pc) co_return;
    try {
      co_await _pc->addIceCandidate(candidate);
    } catch (const std::exception& e) {
      qDebug() << "[session] queued remote candidate refused:" << e.what();
    }
  }
}

// ---- connection events --------------------------------------------------------------------

void WebrtcSession::onLocalCandidate(const rtc::IceCandidate& candidate) {
  if (_disposed || candidate.candidate.isEmpty()) return;
  // Gathering starts with our local description, and its candidates reach us before the
  // description's own reply can: a peer that hears a candidate first has nothing to add it to
  // and refuses it. Until our offer or answer is out, candidates wait here.
  if (!_localDescriptionSent) {
    _heldLocalCandidates << candidate;
    return;
  }
  sendLocalCandidate(candidate);
}

void WebrtcSession::sendLocalDescription(const QString& type, const rtc::SessionDescription& local) {
  sendSignal({{QStringLiteral("type"), type},
              {QStringLiteral("sdp"),
               QVariantMap{{QStringLiteral("type"), local.type}, {QStringLiteral("sdp"), local.sdp}}}});
  // Later offers (renegotiation, a viewer's repeated ready) keep the transport, so the peer
  // already knows what its candidates belong to: only the first description holds them back.
  if (std::exchange(_localDescriptionSent, true)) return;
  const QList<rtc::IceCandidate> held = std::exchange(_heldLocalCandidates, {});
  for (const rtc::IceCandidate& candidate : held) sendLocalCandidate(candidate);
}

void WebrtcSession::sendLocalCandidate(const rtc::IceCandidate& candidate) {
  sendSignal(
      {{QStringLiteral("type"), signal_type::iceCandidate},
       {QStringLiteral("candidate"),
        QVariantMap{{QStringLiteral("candidate"), candidate.candidate},
                    {QStringLiteral("sdpMid"), candidate.sdpMid.isEmpty() ? QVariant() : candidate.sdpMid},
                    {QStringLiteral("sdpMLineIndex"),
                     candidate.sdpMLineIndex < 0 ? QVariant() : QVariant(candidate.sdpMLineIndex)}}}});
}

void WebrtcSession::onIceConnectionState(rtc::IceConnectionState state) {
  if (_disposed) return;
  // Published for each reported state, repeats of an established connection included, before the
  // code below decides whether anything new has to start.
  publishStatus(SessionStatus::iceState(rtc::stateName(state)));
  const bool up = rtc::isConnected(state);
  // Example: Checking to Connected finds wasUp false and runs the steps below; Completed then
  // finds it true and stops. Disconnected lowers _iceUp, so the next Connected runs the steps
  // again.
  const bool wasUp = std::exchange(_iceUp, up);
  if (up) {
    // "connected" followed by "completed" is one connection, not two.
    if (wasUp) return;
    _iceEverConnected = true;
    // Lets a failure of this new connection be signalled even when an earlier one already was.
    _iceFailureReported = false;
    startHeartbeat();
    // Spawned because path detection has to be awaited and a signal handler cannot wait; the
    // clipboard poll starts without waiting for it to finish.
    spawn(_tasks, onConnected(), "[session] connected steps");
    _clipboard->startPoll();
  } else if (state == rtc::IceConnectionState::Failed) {
    _peerSilenceReported = true;  // the heartbeat need not report this failure again
    reportIceFailure();
  }
}

Task<> WebrtcSession::onConnected() {
  // Detection gets the previous mode to fall back on. The "connected" signal has to wait for it
  // because that message carries the mode.
  const QString mode = co_await _linkHealth->detectMode(_mode);
  if (_disposed) co_return;
  _mode = mode;
  sendSignal({{QStringLiteral("type"), signal_type::connected}, {QStringLiteral("mode"), _mode}});
  if (_role == WebrtcRole::agent) {
    // The agent's watch loop is started in mediaPathReady(), after the sender encoding has been
    // applied.
    co_await mediaPathReady();
  } else {
    _linkHealth->startWatchLoop();
  }
}

Task<> WebrtcSession::mediaPathReady() {
  if (_disposed) co_return;
  if (_mode == QLatin1String("relay")) {
    // Worked out before the step overwrites _currentQuality. Coming from mid (1920 wide) or high
    // (2560) the capture restarts at the relay size; from low (1280, the same width as relay) only
    // the sender encoding changes.
    const bool restart = _currentQuality.width > 1280;
    ShareQuality relay = presetForId(QStringLiteral("relay"));
    co_await _qualityProfileStep(std::move(relay), restart);
  } else {
    co_await _screenShare->applySenderEncoding(_currentQuality);
  }
  if (_disposed) co_return;
  _linkHealth->startWatchLoop();
}

Task<> WebrtcSession::_qualityProfileStep(ShareQuality quality, bool restartCapture) {
  if (_disposed) co_return;
  // Set before the first await, so code that reads the current quality in the meantime already
  // sees the new one.
  _currentQuality = quality;
  co_await _screenShare->applySenderEncoding(quality);
  if (_disposed) co_return;
  // Only an agent captures. The absent source id keeps the screen being shared.
  if (restartCapture && _role == WebrtcRole::agent)
    co_await _screenShare->restartScreenShare(quality, std::nullopt, false);
}

void WebrtcSession::onRemoteTrack(rtc::FrameSource* track, const QStringList& streamIds) {
  // A track that belongs to no stream is ignored, without a status.
  if (_disposed || !track || streamIds.isEmpty()) return;
  _remoteRenderer.attach(track);
  publishStatus({status_code::remoteTrack, {}});
}

void WebrtcSession::reportIceFailure() {
  // Both the stack's failure and the heartbeat's silence check lead here, yet the peer is told
  // once. The flag is lowered when ICE next comes up.
  if (_disposed || _iceFailureReported) return;
  _iceFailureReported = true;
  sendSignal(
      {{QStringLiteral("type"), signal_type::fail}, {QStringLiteral("error"), QStringLiteral("ice_failed")}});
}

// ---- heartbeat ----------------------------------------------------------------------------

void WebrtcSession::startHeartbeat() {
  // The silence count starts afresh on every connection, so time spent disconnected is not held
  // against the peer.
  _lastPeerMessageMs = _clock.monotonicMs();
  _peerSilenceReported = false;
  // The timer keeps running through a reconnect; starting another would double the beats.
  if (!_heartbeatTimer.active())
    _heartbeatTimer = _clock.every(heartbeatInterval, [this] { heartbeatTick(); });
}

void WebrtcSession::heartbeatTick() {
  if (_disposed) return;
  // A setting changed while the viewer sends nothing still lets go of held keys promptly.
  if (_role == WebrtcRole::agent) observeAllowances();
  sendOnInputPath(QJsonObject{{QStringLiteral("type"), control_type::heartbeat}});
  if (!_peerBeats || _peerSilenceReported) return;
  const Ms limit = _fileTransfer->busy() ? peerSilenceLimitWhileTransferring : peerSilenceLimit;
  if (_clock.monotonicMs() - _lastPeerMessageMs < limit.count()) return;
  // Same consequences as the stack reporting failure: owners watch for "failed" in the status.
  _peerSilenceReported = true;
  _iceUp = false;
  qDebug() << "[session] no message from the peer for" << limit.count() << "ms";
  publishStatus(SessionStatus::iceState(QStringLiteral("failed")));
  reportIceFailure();
}

void WebrtcSession::notePeerAlive() {
  // Called for every text and binary message before it is parsed, so even a malformed one shows
  // that the peer is there. A later silence can be reported again, though the fail signal is still
  // sent once per connection.
  _lastPeerMessageMs = _clock.monotonicMs();
  _peerSilenceReported = false;
}

// ---- resume, visibility -------------------------------------------------------------------

Task<> WebrtcSession::_onAppResumed() {
  // Only an agent that already has a capture restarts it; a session that never shared is left as
  // it is.
  if (_role != WebrtcRole::agent || _disposed || !_pc || !_screenShare->hasCaptureStream()) co_return;
  _linkHealth->resetRecoveryCounters();
  publishStatus({status_code::videoRecover, {}});
  try {
    co_await _screenShare->restartScreenShare(_currentQuality, std::nullopt, false);
  } catch (const std::exception& e) {
    qDebug() << "[session] capture restart after resume failed:" << e.what();
    // The failure becomes a status and does not reach the caller. No disposed check is needed
    // after the await, since publishStatus() makes it itself.
    publishStatus({status_code::videoRecoverFailed, {}});
  }
}

void WebrtcSession::setViewerVisibility(bool visible) {
  if (_role != WebrtcRole::viewer || _disposed) return;
  sendOnTransferPath(
      {{QStringLiteral("type"), control_type::viewerVisibility}, {QStringLiteral("visible"), visible}});
}

// ---- teardown -----------------------------------------------------------------------------

Task<> WebrtcSession::_dispose() {
  if (_disposed) co_return;
  _disposed = true;
  if (_role == WebrtcRole::agent && _input) _input->clearCaptureBinding();
  // The people in front of the host get their screens back when the session ends, however.
  if (_role == WebrtcRole::agent && _privacyScreen) _privacyScreen->restore();
  _clipboard->cancelPoll();
  _linkHealth->cancelWatch();
  _heartbeatTimer.cancel();
  _fileTransfer->failPendingAcks(QStringLiteral("disposed"));
  co_await _fileTransfer->cleanUpIncoming();
  // Event streams are closed: publishing already checks the disposed flag.
  _screenShare->completePendingSourceRequests();
  _sound.stop();
  closeChannelsAndConnection();
  _remoteRenderer.dispose();
  _localRenderer.dispose();
}

void WebrtcSession::closeChannelsAndConnection() {
  // Reached from both _dispose() and the destructor; whichever comes first does the work.
  if (std::exchange(_closed, true)) return;
  for (QPointer<rtc::DataChannel>* slot : {&_inputChannel, &_transferChannel}) {
    if (rtc::DataChannel* channel = *slot) {
      // Disconnected before closing, so events raised by the close do not come back into this
      // session.
      disconnect(channel, nullptr, this, nullptr);
      try {
        channel->close();
      } catch (const std::exception& e) {
        // Caught for each channel, so a failing close does not keep the second channel, the
        // capture or the connection from being released.
        qDebug() << "[session] closing a data channel failed:" << e.what();
      }
    }
    *slot = nullptr;
  }
  // The capture stops before the connection closes, so frames are no longer produced for senders
  // that are going away.
  if (_screenShare) _screenShare->disposeCaptureStream();
  if (_pc) {
    disconnect(_pc.get(), nullptr, this, nullptr);
    _pc->close();
  }
}

// ---- publishing and signalling ------------------------------------------------------------

void WebrtcSession::publishStatus(const SessionStatus& status) {
  if (!_disposed) emit statusEvents(status);
}

void WebrtcSession::publishFileEvent(const FileXferEvent& event) {
  if (!_disposed) emit fileEvents(event);
}

void WebrtcSession::publishSourceSwitch(const SourceSwitchEvent& event) {
  if (!_disposed) emit sourceSwitchEvents(event);
}

void WebrtcSession::publishStats(const MediaLinkStats& stats) {
  if (!_disposed) emit statsEvents(stats);
}

void WebrtcSession::sendSignal(QVariantMap message) {
  // Offers, answers, candidates and the connected and fail notices all leave through here, so the
  // session id is added in one place.
  message.insert(QStringLiteral("sessionId"), _sessionId);
  _signal.send(message);
}

// ---- data channels ------------------------------------------------------------------------

void WebrtcSession::adoptChannel(rtc::DataChannel* channel) {
  if (_disposed || !channel) return;
  const QString label = channel->label();
  if (label == kTransferLabel) {
    _transferChannel = channel;
  } else if (label == kInputLabel) {
    _inputChannel = channel;
  } else {
    const bool noInput = !_inputChannel;
    const bool noTransfer = !_transferChannel;
    if (noInput) _inputChannel = channel;
    if (noTransfer) _transferChannel = channel;
  }
  installMessageHandler(channel);
  if (channel == _transferChannel) announceSourceOnOpen(channel);
}

void WebrtcSession::announceSourceOnOpen(rtc::DataChannel* channel) {
  // The share's own notice went out before there was a channel; without this one a viewer that
  // reconnected would still show the name of the screen of its last session.
  if (_role != WebrtcRole::agent) return;
  QPointer<rtc::DataChannel> guard = channel;
  auto announce = [this, guard] {
    if (!_disposed && guard && guard == _transferChannel) _screenShare->announceCurrentSource();
  };
  if (channel->readyState() == rtc::DataChannelState::Open) {
    announce();
  } else {
    connect(channel, &rtc::DataChannel::opened, this, announce, Qt::SingleShotConnection);
  }
}

void WebrtcSession::installMessageHandler(rtc::DataChannel* channel) {
  // A channel adopted twice (or both slots filled by one) still gets each message once.
  disconnect(channel, nullptr, this, nullptr);
  connect(channel, &rtc::DataChannel::textMessage, this, &WebrtcSession::onChannelText);
  connect(channel, &rtc::DataChannel::binaryMessage, this, &WebrtcSession::onChannelBinary);
}

bool WebrtcSession::isSendable(const rtc::DataChannel* channel) const {
  if (!channel) return false;
  switch (channel->readyState()) {
    case rtc::DataChannelState::Open:
      return true;
    case rtc::DataChannelState::Closing:
    case rtc::DataChannelState::Closed:
      return false;
    case rtc::DataChannelState::Connecting:
      break;
  }
  // Only a connecting channel gets this far. It may be tried once ICE has been up in this session;
  // if it then refuses the text, sendVia() moves on to the other channel.
  return _iceEverConnected;
}

void WebrtcSession::sendVia(rtc::DataChannel* first, rtc::DataChannel* second, const QJsonObject& message) {
  const QString text = encode(message);
  for (rtc::DataChannel* channel : {first, second}) {
    if (!channel || !isSendable(channel)) continue;
    try {
      // Returns at the first channel that takes the text, so it is not sent twice. A heartbeat
      // whose input channel is closed goes out on the transfer channel; the receiver handles text
      // from both alike. When neither takes it, the message is dropped.
      if (channel->sendText(text)) return;
    } catch (const std::exception& e) {
      qDebug() << "[session] send on" << channel->label() << "failed:" << e.what();
    }
  }
}

void WebrtcSession::sendOnInputPath(const QJsonObject& message) {
  sendVia(_inputChannel, _transferChannel, message);
}

void WebrtcSession::sendOnTransferPath(const QJsonObject& message) {
  sendVia(_transferChannel, _inputChannel, message);
}

void WebrtcSession::sendInput(const QJsonObject& message) {
  sendOnInputPath(message);
}

void WebrtcSession::setRemotePrivacy(bool on) {
  sendOnTransferPath({{QStringLiteral("type"), control_type::privacy}, {QStringLiteral("on"), on}});
}

void WebrtcSession::setRemoteControlAllowed(bool allowed) {
  sendOnTransferPath({{QStringLiteral("type"), control_type::control}, {QStringLiteral("allowed"), allowed}});
}

void WebrtcSession::onChannelBinary(const QByteArray& data) {
  if (_disposed) return;
  notePeerAlive();
  // Binary frames carry no type field to dispatch on; all of them belong to the file transfer.
  _fileTransfer->enqueueBinary(data);
}

void WebrtcSession::onChannelText(const QString& text) {
  if (_disposed) return;
  notePeerAlive();
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  // An array is valid JSON but has no fields to dispatch on, so it is dropped like text that does
  // not parse.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    qDebug() << "[session] dropped a malformed channel message";
    return;
  }
  try {
    // A wrong field type, or an exception thrown directly by a companion, costs this one message
    // and leaves the channel working.
    dispatch(doc.object());
  } catch (const std::exception& e) {
    qDebug() << "[session] dropped a channel message:" << e.what();
  }
}

void WebrtcSession::dispatch(const QJsonObject& message) {
  namespace ct = control_type;
  const QString type = message.value(QStringLiteral("type")).toString();
  if (type == ct::heartbeat) {
    _peerBeats = true;
    return;
  }

  if (_role == WebrtcRole::agent &&
      (type == ct::clipboard || type == ct::clipboardImage || type == ct::clipboardPart) &&
      !observeAllowances().clipboard) {
    refuseOnce(_clipboardRefusalSent, QStringLiteral("clipboard_not_allowed"));
    return;
  }

  if (type == ct::clipboard) {
    _clipboard->applyRemoteText(textField(message, QStringLiteral("text")).value_or(QString()));
  } else if (type == ct::clipboardImage) {
    _clipboard->applyRemoteImage(message);
  } else if (type == ct::clipboardCaps || type == ct::clipboardPart) {
    _clipboard->takeMessage(message);
  } else if (type == ct::fileChunkAck) {
    _fileTransfer->takeChunkAck(message);
  } else if (type == ct::fileStart || type == ct::fileChunk || type == ct::fileEnd || type == ct::fileAbort ||
             type == ct::fileAck || type == ct::fileNack) {
    _fileTransfer->enqueueMessage(message);
  } else if (type == ct::sourcesList || type == ct::sourceSwitched || type == ct::sourceSwitchFailed) {
    // The host's own notices. A host that took them from its peer would let the viewer overwrite
    // its record of the screen it captures, and so choose what the next restart captures.
    if (_role != WebrtcRole::viewer) return;
    if (type == ct::sourcesList)
      _screenShare->takeSourcesList(message);
    else
      _screenShare->takeSwitchNotice(message);
  } else if (type == ct::privacyState) {
    // The host's answer to the viewer's privacy switch; a host never takes one.
    if (_role != WebrtcRole::viewer) return;
    const std::optional<QString> error = textField(message, QStringLiteral("error"));
    if (error == QLatin1String("privacy_unsupported") || error == QLatin1String("privacy_failed"))
      emit controlEvents(*error);
    else if (isTrue(message.value(QStringLiteral("on"))))
      emit controlEvents(QStringLiteral("privacy_applied"));
  } else if (type == ct::refused) {
    // The host's notice; a host never takes one. Only the codes it may send are passed on.
    if (_role != WebrtcRole::viewer) return;
    const std::optional<QString> error = textField(message, QStringLiteral("error"));
    if (error == QLatin1String("control_not_allowed") || error == QLatin1String("clipboard_not_allowed") ||
        error == QLatin1String("platform_input_refused") ||
        error == QLatin1String("platform_capture_refused"))
      emit controlEvents(*error);
  } else if (type == ct::viewerVisibility) {
    spawn(_tasks, _screenShare->onViewerVisibility(isTrue(message.value(QStringLiteral("visible")))),
          "[session] viewer visibility");
  } else if (_role == WebrtcRole::agent) {
    if (type == ct::control) {
      const QJsonValue allowed = message.value(QStringLiteral("allowed"));
      _controlAllowed = !(allowed.isBool() && !allowed.toBool());
      emit controlEvents(_controlAllowed ? QStringLiteral("control_on") : QStringLiteral("control_off"));
    } else if (type == ct::privacy) {
      _privacy = isTrue(message.value(QStringLiteral("on")));
      applyPrivacy(_privacy);
      emit controlEvents(_privacy ? QStringLiteral("privacy_on") : QStringLiteral("privacy_off"));
    } else if (type == ct::listSources) {
      spawn(_tasks, _screenShare->replySources(), "[session] sources reply");
    } else if (type == ct::switchSource) {
      // Always a text, also when empty: the viewer named a screen (or none, meaning the first),
      // which differs from a restart that keeps the screen being shared.
      const std::optional<QString> sourceId =
          message.value(QStringLiteral("sourceId")).toVariant().toString();
      spawn(_tasks, _screenShare->restartScreenShare(std::nullopt, sourceId, false),
            "[session] source switch");
    } else if (type == ct::audio) {
      _sound.onViewerPlays(message);
    } else if (type == ct::videoRefresh) {
      forceKeyFrame();
      spawn(_tasks, _linkHealth->softRecovery(), "[session] soft recovery");
    } else {
      applyInput(type, message);
    }
  }
}

void WebrtcSession::applyPrivacy(bool on) {
  QJsonObject state{{QStringLiteral("type"), control_type::privacyState}};
  if (on) {
    const PrivacyBlackout outcome = _privacyScreen ? _privacyScreen->darken() : PrivacyBlackout::unsupported;
    state.insert(QStringLiteral("on"), outcome == PrivacyBlackout::applied);
    if (outcome == PrivacyBlackout::unsupported)
      state.insert(QStringLiteral("error"), QStringLiteral("privacy_unsupported"));
    else if (outcome == PrivacyBlackout::failed)
      state.insert(QStringLiteral("error"), QStringLiteral("privacy_failed"));
  } else {
    if (_privacyScreen) _privacyScreen->restore();
    state.insert(QStringLiteral("on"), false);
  }
  sendOnTransferPath(state);
}

void WebrtcSession::startPicture() {
  // What was encoded before the DTLS handshake ended never reached the viewer, whose decoder
  // waits for a key frame; on a still screen the next captured frame may be a second away.
  if (_disposed || !_pc) return;
  forceKeyFrame();
  for (rtc::VideoSender* sender : _pc->senders())
    if (sender && sender->source()) sender->source()->repeatLastFrame();
}

void WebrtcSession::forceKeyFrame() {
  // A viewer asks only after it decoded nothing for a while; whatever the recovery decides, a key
  // frame lets its decoder start again at once. More than one a second only costs bandwidth that
  // a struggling link does not have.
  if (!_pc) return;
  const qint64 now = _clock.monotonicMs();
  // The first request passes because no time is stored yet. With an interval of one second,
  // requests at 0, 400 and 1100 ms give key frames at 0 and 1100: the refused one does not move
  // the stored time.
  if (_lastForcedKeyFrameMs && now - *_lastForcedKeyFrameMs < keyFrameMinInterval.count()) return;
  _lastForcedKeyFrameMs = now;
  for (rtc::VideoSender* sender : _pc->senders())
    if (sender && sender->source()) sender->requestKeyFrame();
}

ViewerAllowances WebrtcSession::viewerAllowances() const {
  if (_role != WebrtcRole::agent || !_allowances) return {};
  return _allowances();
}

ViewerAllowances WebrtcSession::observeAllowances() {
  const ViewerAllowances now = viewerAllowances();
  if (now.control) _controlRefusalSent = false;
  if (now.clipboard) _clipboardRefusalSent = false;
  if (!now.control) releaseHeldInput();
  return now;
}

void WebrtcSession::refuseOnce(bool& told, const QString& code) {
  if (std::exchange(told, true)) return;
  qDebug().noquote() << "[session] refused the viewer:" << code;
  sendOnTransferPath({{QStringLiteral("type"), control_type::refused}, {QStringLiteral("error"), code}});
}

void WebrtcSession::releaseHeldInput() {
  if (!_input) return;
  // The viewer's releases will not get through any more, so they are made here once.
  for (const int keyCode : std::exchange(_heldKeys, {})) _input->keyEvent(false, keyCode);
  for (const QString& button : std::exchange(_heldButtons, {}))
    _input->mouseButton(QStringLiteral("up"), button);
}

void WebrtcSession::applyInput(const QString& type, const QJsonObject& message) {
  namespace ct = control_type;
  const bool isInput = type == ct::mouseMove || type == ct::mouseButton || type == ct::mouseWheel ||
                       type == ct::key || type == ct::text;
  if (!isInput || !_input) return;
  if (_input->platformRefusesInput()) {
    refuseOnce(_platformInputRefusalSent, QStringLiteral("platform_input_refused"));
    return;
  }
  if (!observeAllowances().control) {
    refuseOnce(_controlRefusalSent, QStringLiteral("control_not_allowed"));
    return;
  }
  if (!_controlAllowed) return;
  if (type == control_type::mouseMove) {
    const double x = numberField(message, QStringLiteral("x")).value_or(0);
    const double y = numberField(message, QStringLiteral("y")).value_or(0);
    _input->moveNormalized(x, y);
  } else if (type == control_type::mouseButton) {
    const QString button = textField(message, QStringLiteral("button")).value_or(QStringLiteral("left"));
    const QString action = textField(message, QStringLiteral("action")).value_or(QStringLiteral("up"));
    // Only the buttons an injector knows are tracked: the names come from the peer.
    static const QStringList kButtons = {QStringLiteral("left"), QStringLiteral("right"),
                                         QStringLiteral("middle")};
    if (action == QLatin1String("down") && kButtons.contains(button))
      _heldButtons.insert(button);
    else
      _heldButtons.remove(button);
    _input->mouseButton(action, button);
  } else if (type == control_type::mouseWheel) {
    const int delta = truncToInt(numberField(message, QStringLiteral("delta")).value_or(0));
    _input->mouseWheel(delta, isTrue(message.value(QStringLiteral("horizontal"))));
  } else if (type == control_type::key) {
    const std::optional<double> keyCode = numberField(message, QStringLiteral("keyCode"));
    if (!keyCode) return;
    const bool down = isTrue(message.value(QStringLiteral("down")));
    const int code = truncToInt(*keyCode);
    // Virtual-key codes fit in a byte; anything else the peer sends is not tracked.
    if (down && code > 0 && code < 256)
      _heldKeys.insert(code);
    else
      _heldKeys.remove(code);
    _input->keyEvent(down, code);
  } else if (type == control_type::text) {
    const QString text = textField(message, QStringLiteral("text")).value_or(QString());
    if (text.isEmpty()) return;
    _input->typeText(text);
  }
}

}  // namespace halvoren
