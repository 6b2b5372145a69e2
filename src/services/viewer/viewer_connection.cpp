#include "services/viewer/viewer_connection.h"

#include "core/async/error_text.h"
#include "core/http_failure.h"
#include "core/protocol/message_types.h"
#include "rtc/data_channel.h"
#include "services/cloud/cloud_reply.h"
#include "services/cloud/session_api.h"
#include "services/session/webrtc_session.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace halvoren {
namespace {

const QString kSessionId = QStringLiteral("sessionId");

qint64 epochMicroseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QVariantList toVariantList(const QList<QJsonObject>& servers) {
  QVariantList out;
  for (const auto& server : servers) out.append(server.toVariantMap());
  return out;
}

}  // namespace

namespace {

// A start failure the service or the network may get past by itself, unlike a refusal.
bool passesWithTime(const QString& failure) {
  return !ViewerConnection::isFinalFailure(failure);
}

// The cloud answered that it has no such session (HTTP 404).
bool isNotFound(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpFailure& e) {
    return e.response && e.response->status == 404;
  } catch (...) {
  }
  return false;
}

// Hands a session to the event loop for deletion: the frame that finished disposing it may be
// running inside one of its own callbacks.
void retire(std::unique_ptr<WebrtcSession> session) {
  // Ownership passes to Qt here; a null session is accepted and ignored, so callers need not
  // check.
  if (session) session.release()->deleteLater();
}

}  // namespace

QString mediaLinkStatsLabel(const MediaLinkStats& stats) {
  return stats.label();
}

ViewerConnection::ViewerConnection(ViewerConnectionInputs inputs, std::unique_ptr<SignalClient> signal,
                                   ViewerConnectionServices services, QObject* parent)
    : QObject(parent),
      _inputs(std::move(inputs)),
      _signal(std::move(signal)),
      _services(std::move(services)),
      _input(_services.ime, _inputHooks()) {
  _setPhase(ViewerPhase::connecting);
  _handler = makeSignalHandler([this](const QJsonObject& message) { _onSignal(message); });
}

ViewerInputHooks ViewerConnection::_inputHooks() {
  ViewerInputHooks hooks;
  // Input produced while no session exists is dropped, not stored for the next one.
  hooks.send = [this](const QJsonObject& message) {
    if (_session) _session->sendInput(message);
  };
  // A copy runs: the desk answers by rebuilding the tab, which replaces _inputs mid-call.
  hooks.focusTab = [this] {
    const auto focus = _inputs.focus;
    if (focus) focus();
  };
  return hooks;
}

ViewerConnection::~ViewerConnection() {
  _viewerReadyRepeat.cancel();
  _signallingRetry.cancel();
  _autoRetryTimer.cancel();
  if (_signal) {
    _signal->setOnDropped({});
    _signal->removeHandler(_handler);
  }
  _unsubscribe();
  retire(std::move(_session));
}

bool ViewerConnection::isLanAddress(const std::optional<QString>& deviceCode) {
  // Only the shape is tested: four groups of digits separated by dots take the LAN path, while a
  // code without dots, or no code at all, takes the cloud path.
  static const QRegularExpression dotted(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$"));
  return dotted.match(deviceCode.value_or(QString())).hasMatch();
}

bool ViewerConnection::isFinalFailure(const QString& failure) {
  static const QStringList kFinal = {
      QStringLiteral("not_logged_in"),
      QStringLiteral("unauthorized"),
      QStringLiteral("user_disabled"),
      QStringLiteral("device_not_found"),
      QStringLiteral("bad_device_password"),
      QStringLiteral("device_password_locked"),
      QStringLiteral("rejected"),
  };
  return kFinal.contains(failure);
}

ViewerConnection::StatusEffect ViewerConnection::effectOf(const SessionStatus& status) {
  if (status.endsSession()) return StatusEffect::ends;
  const QString& code = status.code;
  if (code == status_code::videoStalled || code == status_code::videoRecover ||
      code == status_code::videoRecoverHard || code == status_code::videoRecoverFailed)
    return StatusEffect::notice;
  if (code == status_code::ice || code == status_code::remoteTrack || code == status_code::screenSharing ||
      code == status_code::screenCaptureDenied)
    return StatusEffect::progress;
  return StatusEffect::none;
}

Ms ViewerConnection::autoRetryDelay(int attempt) {
  return Ms(1000 << std::clamp(attempt, 0, 4));
}

bool ViewerConnection::isLanPath() const {
  return isLanAddress(_inputs.deviceCode);
}

void ViewerConnection::start() {
  _signal->setOnDropped([this] { _onSignalDropped(); });
  spawn(_tasks, _start(), "[viewer] start");
}

void ViewerConnection::setInputs(ViewerConnectionInputs inputs) {
  const bool activeChanged = inputs.active != _inputs.active;
  const bool reopened = inputs.reopened != _inputs.reopened;
  _inputs = std::move(inputs);
  if (activeChanged && _session) _session->setViewerVisibility(_inputs.active);
  _changed();
  // The user gave the code (and perhaps a new password) again for a tab that failed.
  if (reopened && _view.failed && !_starting) retryConnect();
}

void ViewerConnection::leave() {
  // Copied for the same reason as the focus hook: closing can replace or clear _inputs while the
  // function is still running.
  const auto close = _inputs.close;
  if (close) close();
}

void ViewerConnection::setViewOnly(bool viewOnly) {
  // The choice is stored even with no session; _sendChoices passes it on once a session connects.
  _view.viewOnly = viewOnly;
  if (_session) _session->setRemoteControlAllowed(!viewOnly);
  _changed();
}

void ViewerConnection::setPrivacy(bool privacy) {
  _view.privacy = privacy;
  _view.privacyUnavailable.reset();
  // The tab shows "connected" before the channels are open; a switch flipped in between would
  // otherwise be lost and the shield shown on while the host stays lit.
  _sendWhenOpen([privacy](WebrtcSession& session) { session.setRemotePrivacy(privacy); });
  _changed();
}

void ViewerConnection::_sendWhenOpen(std::function<void(WebrtcSession&)> send) {
  if (!_session) return;
  QPointer<WebrtcSession> session = _session.get();
  auto now = [this, session, send = std::move(send)] {
    if (session && session == _session.get()) send(*session);
  };
  rtc::DataChannel* channel = session->transferChannel();
  if (channel && channel->readyState() != rtc::DataChannelState::Open)
    connect(channel, &rtc::DataChannel::opened, this, now, Qt::SingleShotConnection);
  else
    now();
}

void ViewerConnection::_setPhase(ViewerPhase phase, std::optional<SessionStatus> progress) {
  _view.phase = phase;
  _view.failed = isOver(phase);
  _view.progress = std::move(progress);
  if (phase != ViewerPhase::startFailed) _view.startError = nullptr;
}

void ViewerConnection::_syncGate() {
  _input.setGate({_view.viewOnly, _view.phase == ViewerPhase::connected, _inputs.active});
}

void ViewerConnection::_changed() {
  // The gate is updated first, so a listener reacting to the signal already finds input matching
  // the new status.
  _syncGate();
  emit changed();
}

Task<> ViewerConnection::_start() {
  if (_starting) co_return;
  _starting = true;
  const int attempt = ++_attempt;
  _offerHeard = false;
  _signal->removeHandler(_handler);
  _signal->addHandler(_handler);
  _signal->setOnDropped([this] { _onSignalDropped(); });
  std::exception_ptr failure;
  try {
    const QString code = _inputs.deviceCode.value_or(QString());
    if (isLanPath()) {
      auto connecting = _signal->connectLan(code);
      co_await std::move(connecting);
      if (_stale(attempt)) {
        _starting = false;
        co_return;
      }
      _setPhase(ViewerPhase::reaching);
      _changed();
      const QString sessionId = QStringLiteral("lan_") + QString::number(epochMicroseconds());
      _sessionId = sessionId;
      auto preparing = _preparePc(sessionId, QVariantList());
      co_await std::move(preparing);
    } else {
      auto connecting = _signal->connect(QStringLiteral("viewer"));
      co_await std::move(connecting);
      if (_stale(attempt)) {
        _starting = false;
        co_return;
      }
      _setPhase(ViewerPhase::reaching);
      _changed();
      auto starting = _services.sessions.start(_inputs.deviceCode, _inputs.deviceId, _inputs.password);
      const SessionStartResult started = co_await std::move(starting);
      // A start that returns after the attempt failed, or after a hang-up, is abandoned.
      if (_view.failed || _stale(attempt)) {
        _starting = false;
        co_return;
      }
      _sessionId = started.sessionId;
      auto preparing = _preparePc(started.sessionId, toVariantList(started.iceServers));
      co_await std::move(preparing);
    }
    if (_stale(attempt)) {
      _starting = false;
      co_return;
    }
    auto flushing = _flushPendingSignals();
    co_await std::move(flushing);
    if (_stale(attempt)) {
      _starting = false;
      co_return;
    }
    _sendViewerReady();
    _scheduleViewerReadyRepeat(attempt, _sessionId.value_or(QString()));
    if (_view.accepted && acceptsAccepted(_view.phase)) {
      _setPhase(ViewerPhase::negotiating);
      _changed();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !_stale(attempt)) {
    qDebug().noquote() << "[viewer] start failed:" << errorText(failure);
    const QString code = cloud_reply::failureCode(failure);
    _view.failure = code.isEmpty() ? QStringLiteral("start_failed") : code;
    _setPhase(ViewerPhase::startFailed);
    _view.startError = failure;
    // Told after the start is over: the retry control is offered only when none runs.
    _starting = false;
    _changed();
    if (_autoRetry && passesWithTime(_view.failure)) _scheduleAutoRetry();
    co_return;
  }
  _starting = false;
  if (!_view.failed) _changed();
}

void ViewerConnection::_sendViewerReady() {
  if (!_sessionId) return;
  QJsonObject payload{{kSessionId, *_sessionId}};
  if (isLanPath()) payload.insert(QStringLiteral("password"), _inputs.password);
  // An extra field: a host that knows nothing of sound reads past it.
  if (_services.wantsSound && _services.wantsSound()) payload.insert(QStringLiteral("audio"), true);
  _signal->send(signal_type::viewerReady, payload);
}

void ViewerConnection::_scheduleViewerReadyRepeat(int attempt, QString sessionId) {
  // The host may have missed the first one while it was still setting up; it answers a second
  // one with a fresh offer at worst.
  _viewerReadyRepeat = _services.clock.after(kViewerReadyRepeat, [this, attempt, sessionId] {
    // A host that has offered heard the first one; a second would only make it offer again.
    if (_disposed || _view.failed || attempt != _attempt || _sessionId != sessionId || _offerHeard) return;
    _sendViewerReady();
  });
}

// The parameters are taken by value so that they live in the coroutine frame across the waits. The
// new session stays local until init succeeds and the attempt is still current; only then is it
// stored, subscribed to and announced.
Task<> ViewerConnection::_preparePc(QString sessionId, QVariantList iceServers) {
  const int attempt = _attempt;
  _peerReady = false;
  if (_session) {
    auto disposing = _disposeSession();
    co_await std::move(disposing);
  }
  std::unique_ptr<WebrtcSession> session = _services.createSession(iceServers, sessionId, *_signal);
  std::exception_ptr failure;
  try {
    auto init = session->init();
    co_await std::move(init);
  } catch (...) {
    // Kept for later because C++ does not allow co_await inside a catch block, and the disposal
    // below has to be awaited before the error is passed on.
    failure = std::current_exception();
  }
  if (failure || _stale(attempt)) {
    auto disposing = session->dispose();
    co_await std::move(disposing);
    retire(std::move(session));
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  _session = std::move(session);
  _peerReady = true;
  _subscribe();
  emit sessionChanged(_session.get());
  _changed();
}

Task<> ViewerConnection::_flushPendingSignals() {
  // The list is emptied before anything is queued, so no message is delivered twice. Without a
  // session the messages are discarded.
  const QList<QVariantMap> pending = std::exchange(_pendingSignals, {});
  if (!_session) co_return;
  for (const QVariantMap& message : pending) (void)_signalQueue.enqueue(_deliver(message), "[viewer] signal");
  // Everything queued so far has been handed over once this marker runs.
  auto marker = _signalQueue.enqueue([]() -> Task<> { co_return; }(), "[viewer] flush");
  co_await std::move(marker).join();
}

Task<> ViewerConnection::_deliver(QVariantMap message) {
  // The session may have been disposed while the message waited its turn; the message is then
  // dropped.
  if (!_session) co_return;
  QPointer<WebrtcSession> session = _session.get();
  try {
    auto handling = session->handleRemoteSignal(message);
    co_await std::move(handling);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[viewer] signal" << message.value(QStringLiteral("type")).toString()
                       << "not applied:" << e.what();
  }
}

void ViewerConnection::_onSignal(const QJsonObject& message) {
  const QString type = message.value(QStringLiteral("type")).toString();
  const QString sessionId = message.value(kSessionId).toString();
  if (!sessionId.isEmpty() && (!_sessionId || *_sessionId != sessionId)) return;

  if (type == signal_type::ready) {
    if (_signallingAway) _onSignallingBack();
  } else if (type == signal_type::accepted) {
    _view.accepted = true;
    // A second viewer_ready is answered with a second accept; a connected tab stays connected.
    if (!_disposed && acceptsAccepted(_view.phase)) _setPhase(ViewerPhase::negotiating);
    _changed();
  } else if (type == signal_type::offer || type == signal_type::answer || type == signal_type::iceCandidate) {
    if (type == signal_type::offer) {
      _view.accepted = true;
      _offerHeard = true;
      if (!_disposed && acceptsAccepted(_view.phase)) {
        _setPhase(ViewerPhase::negotiating);
        _changed();
      }
    }
    if (_peerReady && _session) {
      (void)_signalQueue.enqueue(_deliver(message.toVariantMap()), "[viewer] signal");
    } else {
      _pendingSignals.append(message.toVariantMap());
    }
  } else if (type == signal_type::connected) {
    if (_disposed) return;
    QString mode = message.value(QStringLiteral("mode")).toString();
    if (mode.isEmpty() && _session) mode = _session->mode();
    _view.mode = mode.isEmpty() ? QStringLiteral("-") : mode;
    _setPhase(ViewerPhase::connected);
    _autoRetry = false;
    _autoRetries = 0;
    if (_session) _session->setViewerVisibility(_inputs.active);
    _sendChoices();
    _changed();
    const QString code = _inputs.deviceCode.value_or(QString());
    if (!code.isEmpty() && _services.rememberRemote) _services.rememberRemote(code, _inputs.password);
  } else if (type == signal_type::ended || type == signal_type::failed || type == signal_type::rejected) {
    QString reason = message.value(QStringLiteral("error")).toString();
    if (reason.isEmpty()) reason = message.value(QStringLiteral("reason")).toString();
    if (type == signal_type::rejected) {
      const QString key = reason.isEmpty()                          ? QStringLiteral("rejected")
                          : reason == QLatin1String("bad_password") ? QStringLiteral("bad_device_password")
                                                                    : reason;
      _endSession(ViewerPhase::rejected, key);
    } else if (type == signal_type::failed) {
      _endSession(ViewerPhase::linkFailed, reason.isEmpty() ? QStringLiteral("ice_failed") : reason);
    } else {
      _endSession(ViewerPhase::ended, reason.isEmpty() ? QStringLiteral("hangup") : reason);
    }
  } else if (type == signal_type::error && !sessionId.isEmpty() && !_view.failed &&
             _view.phase != ViewerPhase::connected &&
             message.value(QStringLiteral("error")).toString() == QLatin1String("session_not_found")) {
    // The session ended before this viewer first spoke for it (a host that refused or failed at
    // once): the cloud had no connection to tell then, and answers the first message so.
    _endSession(ViewerPhase::ended, QStringLiteral("session_not_found"));
  }
}

void ViewerConnection::_endSession(ViewerPhase phase, const QString& failure) {
  _view.failure = failure;
  if (_disposed) {
    _view.failed = true;
  } else {
    _setPhase(phase);
  }
  _pendingSignals.clear();
  spawn(_tasks, _disposeSession(), "[viewer] end");
  _changed();
}

// Whenever it came from, a new session starts with control allowed and privacy off on the host;
// the screen keeps the user's choices across a reconnect, so they are told again.
void ViewerConnection::_sendChoices() {
  if (!_session || (!_view.viewOnly && !_view.privacy)) return;
  QPointer<WebrtcSession> session = _session.get();
  auto send = [this, session] {
    // The channel may open only after a reconnect has replaced the session; the choices must then
    // not go out through the old one.
    if (!session || session != _session.get()) return;
    if (_view.viewOnly) session->setRemoteControlAllowed(false);
    if (_view.privacy) session->setRemotePrivacy(true);
  };
  rtc::DataChannel* channel = session->transferChannel();
  if (channel && channel->readyState() != rtc::DataChannelState::Open) {
    // Single shot, so the choices are sent once even if the channel were to report opened again.
    connect(channel, &rtc::DataChannel::opened, this, send, Qt::SingleShotConnection);
  } else {
    send();
  }
}

Task<> ViewerConnection::_disposeSession() {
  // Cleared first, so signals that arrive during the teardown are put aside instead of being
  // queued for this session.
  _peerReady = false;
  // The host would keep a key or button pressed that it never sees released.
  _input.releaseHeld();
  _unsubscribe();
  // Must follow releaseHeld, whose messages travel through _session. Moving the pointer out before
  // the wait also makes overlapping calls harmless: the second finds null and returns.
  std::unique_ptr<WebrtcSession> session = std::move(_session);
  if (!session) co_return;
  // Listeners are told before disposal begins, while the session object still exists, so they can
  // let go of its renderer.
  emit sessionChanged(nullptr);
  auto disposing = session->dispose();
  co_await std::move(disposing);
  retire(std::move(session));
}

void ViewerConnection::_subscribe() {
  _unsubscribe();
  WebrtcSession* session = _session.get();
  // The one place that reads the session's status stream.
  _subscriptions << connect(session, &WebrtcSession::statusEvents, this,
                            [this](const SessionStatus& status) { _onSessionStatus(status); });
  _subscriptions << connect(session, &WebrtcSession::statsEvents, this, &ViewerConnection::_onSessionStats);
  _subscriptions << connect(session, &WebrtcSession::controlEvents, this, [this](const QString& code) {
    if (code == QLatin1String("privacy_applied")) {
      _view.privacyUnavailable.reset();
    } else if (code == QLatin1String("privacy_unsupported") || code == QLatin1String("privacy_failed")) {
      // The shield is not shown as on when the host's screens are not dark.
      _view.privacy = false;
      _view.privacyUnavailable = code;
      emit notice({.kind = ViewerNotice::Kind::privacyUnavailable, .code = code}, 4000);
    } else if (isHostRefusal(code)) {
      // The host turned away input or clipboard content; it says so once, not per message.
      emit notice({.kind = ViewerNotice::Kind::hostRefusal, .code = code}, 4000);
      return;
    } else {
      return;
    }
    _changed();
  });
  _subscriptions << connect(&session->remoteRenderer(), &rtc::VideoRenderer::frameSizeChanged, this,
                            [this](int width, int height) { _input.setVideoSize(width, height); });
}

void ViewerConnection::_unsubscribe() {
  for (const auto& connection : std::as_const(_subscriptions)) disconnect(connection);
  _subscriptions.clear();
}

void ViewerConnection::_onSessionStatus(const SessionStatus& status) {
  if (_disposed || _view.failed) return;
  const StatusEffect effect = effectOf(status);
  if (effect == StatusEffect::ends) {
    _view.failure = QStringLiteral("link_failed");
    _setPhase(ViewerPhase::linkFailed);
    // With the signalling away there was nobody to tell the host; the tab comes back by itself
    // once the service does.
    if (_signallingAway) _autoRetry = true;
    _changed();
    spawn(_tasks, _disposeSession(), "[viewer] link failed");
    if (_autoRetry) _scheduleAutoRetry();
    return;
  }
  if (effect == StatusEffect::none) return;
  if (!_view.accepted && _view.phase == ViewerPhase::reaching) return;
  if (effect == StatusEffect::notice) {
    emit notice({.kind = ViewerNotice::Kind::sessionStatus, .status = status}, 2000);
    return;
  }
  if (_view.phase == ViewerPhase::connected) return;
  _setPhase(ViewerPhase::negotiating, status);
  const QString mode = _session ? _session->mode() : QString();
  if (mode == QLatin1String("p2p") || mode == QLatin1String("relay")) _view.mode = mode;
  _changed();
}

void ViewerConnection::_onSessionStats(const MediaLinkStats& stats) {
  if (_disposed) return;
  const QString label = mediaLinkStatsLabel(stats);
  // Statistics that give the same text cause no redraw. The plain signal is enough here because
  // the gate does not depend on the label.
  if (label == _view.statsLabel) return;
  _view.statsLabel = label;
  emit changed();
}

void ViewerConnection::_onSignalDropped() {
  if (_disposed) return;
  if (_signallingAway) {
    // A reconnect that opened and dropped again: the next one waits longer.
    _reconnectSignalling();
    return;
  }
  if (_view.failed) {
    if (_autoRetry && !_starting) _scheduleAutoRetry();
    return;
  }
  // A running session needs the signalling only to set up and to restart ICE: it goes on, and
  // the signalling comes back beside it. A LAN host's signalling is the host itself.
  if (_view.phase == ViewerPhase::connected && _session && !isLanPath()) {
    _signallingAway = true;
    _signallingAttempts = 0;
    emit notice({.kind = ViewerNotice::Kind::signallingAway}, 3000);
    _reconnectSignalling();
    return;
  }
  spawn(_tasks, _handleNetworkDrop(), "[viewer] signalling lost");
}

void ViewerConnection::_reconnectSignalling() {
  _signallingRetry.cancel();
  const Ms delay = autoRetryDelay(_signallingAttempts++);
  _signallingRetry = _services.clock.after(delay, [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (_disposed || !_signallingAway) return;
          spawn(
              _tasks,
              [](ViewerConnection* self) -> Task<> {
                try {
                  auto connecting = self->_signal->connect(QStringLiteral("viewer"));
                  co_await std::move(connecting);
                } catch (const std::exception& e) {
                  qDebug().noquote() << "[viewer] signalling not back yet:" << e.what();
                  if (self->_signallingAway && !self->_disposed) self->_reconnectSignalling();
                }
              }(this),
              "[viewer] signalling back");
        },
        Qt::QueuedConnection);
  });
}

void ViewerConnection::_onSignallingBack() {
  _signallingAway = false;
  _signallingAttempts = 0;
  _signallingRetry.cancel();
  qDebug().noquote() << "[viewer] signalling is back beside the session";
}

void ViewerConnection::_scheduleAutoRetry() {
  if (_disposed) return;
  _autoRetryTimer.cancel();
  const Ms delay = autoRetryDelay(_autoRetries++);
  _autoRetryTimer = _services.clock.after(delay, [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (_disposed || !_autoRetry || !_view.failed || _starting) return;
          retryConnect();
        },
        Qt::QueuedConnection);
  });
}

Task<> ViewerConnection::_handleNetworkDrop() {
  if (_view.failed) co_return;
  _view.failure = QStringLiteral("signalling_lost");
  _view.failed = true;
  _pendingSignals.clear();
  _peerReady = false;
  auto disposing = _disposeSession();
  co_await std::move(disposing);
  if (!_disposed) {
    _setPhase(ViewerPhase::networkLost);
    _changed();
    // The tab comes back by itself once the network or the service does.
    _autoRetry = true;
    _scheduleAutoRetry();
  }
}

void ViewerConnection::retryConnect() {
  spawn(_tasks, _retryConnect(), "[viewer] reconnect");
}

Task<> ViewerConnection::_retryConnect() {
  if (_starting || _disposed) co_return;
  ++_attempt;
  _view.failure.clear();
  _view.accepted = false;
  _signallingAway = false;
  _signallingRetry.cancel();
  _autoRetryTimer.cancel();
  _peerReady = false;
  _pendingSignals.clear();
  _viewerReadyRepeat.cancel();
  if (_sessionId) {
    QJsonObject payload{{kSessionId, *_sessionId}};
    _signal->send(signal_type::hangup, payload);
    _sessionId.reset();
  }
  auto disposing = _disposeSession();
  co_await std::move(disposing);
  try {
    auto disconnecting = _signal->disconnect();
    co_await std::move(disconnecting);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[viewer] disconnect before reconnect failed:" << e.what();
  }
  if (_disposed) co_return;
  _setPhase(ViewerPhase::reconnecting);
  _view.mode = QStringLiteral("-");
  _changed();
  auto starting = _start();
  co_await std::move(starting);
}

Task<> ViewerConnection::_hangup() {
  ++_attempt;
  _hangUpConfirmed = false;
  _viewerReadyRepeat.cancel();
  if (_sessionId) {
    const QString sessionId = *_sessionId;
    // Over a live signalling connection the hang-up ends the session at the cloud at once; the
    // end call that follows covers a hang-up the connection lost on the way, and then finding
    // the session already gone is the confirmation.
    const bool endedOverSignal = _signal->isConnected();
    std::exception_ptr failure;
    try {
      QJsonObject payload{{kSessionId, sessionId}};
      _signal->send(signal_type::hangup, payload);
      if (!isLanPath()) {
        auto ending = _services.sessions.end(sessionId);
        co_await std::move(ending);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    _hangUpConfirmed = !isLanPath() && (!failure || (endedOverSignal && isNotFound(failure)));
    if (!_hangUpConfirmed && failure)
      qDebug().noquote() << "[viewer] hang-up not confirmed:" << errorText(failure);
  }
  auto disposing = _disposeSession();
  co_await std::move(disposing);
  try {
    auto disconnecting = _signal->disconnect();
    co_await std::move(disconnecting);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[viewer] disconnect failed:" << e.what();
  }
}

Task<> ViewerConnection::_dispose() {
  if (_disposed) co_return;
  _disposed = true;
  _signallingRetry.cancel();
  _autoRetryTimer.cancel();
  _signal->setOnDropped({});
  _signal->removeHandler(_handler);
  // Releases whatever the host still holds and gives the keyboard back.
  _input.setGate({});
  auto hangingUp = _hangup();
  co_await std::move(hangingUp);
}

void ViewerConnection::disposeAndDelete() {
  // The lambda takes self as a parameter and captures nothing: parameters are kept in the
  // coroutine frame, while captures would die with the temporary lambda. The frame belongs to
  // _tasks, a member of the object, so deletion is left to the event loop.
  spawn(
      _tasks,
      [](ViewerConnection* self) -> Task<> {
        auto disposing = self->_dispose();
        co_await std::move(disposing);
        self->deleteLater();
      }(this),
      "[viewer] close");
}

}  // namespace halvoren
