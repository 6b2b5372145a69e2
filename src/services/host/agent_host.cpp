#include "services/host/agent_host.h"

#include "core/async/async_errors.h"
#include "core/async/error_text.h"
#include "core/local_prefs.h"
#include "core/protocol/message_types.h"
#include "services/cloud/device_service.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/host/host_input_service.h"
#include "services/session/webrtc_session.h"

#include <QDebug>
#include <QJsonArray>

#include <algorithm>
#include <stdexcept>

namespace halvoren {

namespace {

const QString kTypeKey = QStringLiteral("type");
const QString kSessionIdKey = QStringLiteral("sessionId");

// A locked keyring is for the user to unlock; the host waits for that instead of failing.
bool isKeyringLocked(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SecretStoreUnavailable& e) {
    return e.reason == SecretStoreUnavailable::Reason::locked;
  } catch (...) {
  }
  return false;
}

QJsonObject typed(const QString& type, const QString& sessionId) {
  QJsonObject message;
  message.insert(kTypeKey, type);
  message.insert(kSessionIdKey, sessionId);
  return message;
}

}  // namespace

AgentHost::AgentHost(AgentHostServices s, QObject* parent)
    : QObject(parent),
      _config(s.config),
      _cloudPrefs(s.cloudPrefs),
      _prefs(s.prefs),
      _devices(s.devices),
      _input(s.input),
      _clock(s.clock),
      _lan(std::move(s.lan)),
      _makePortMapper(std::move(s.portMapper)),
      _signal(_config, _cloudPrefs, _clock),
      _sessions(HostSessionFactory(s), s.runtime, _prefs, _input, _clock, _tasks,
                {.publish = [this](const AgentHostStateChange& change) { _publish(change); },
                 .send = [this](const QJsonObject& message) { _sendSignal(message); },
                 .afterFailure = [this] { return _afterSessionFail(); }}) {
  // Messages are handled from the loop, never inside the socket callback that delivered them:
  // handling one may dispose a session or close the very connection that is delivering.
  auto deliverLan = [this](const QJsonObject& message) {
    QMetaObject::invokeMethod(
        this, [this, message] { _onSignal(message); }, Qt::QueuedConnection);
  };
  // A cloud message whose connection dropped or was replaced in between is stale: a late
  // "ready" would show the host reachable and cancel the reconnect the drop had scheduled.
  auto deliver = [this](const QJsonObject& message) {
    const quint64 generation = _signal.generation();
    QMetaObject::invokeMethod(
        this,
        [this, message, generation] {
          if (!_signal.isConnected() || _signal.generation() != generation) return;
          _onSignal(message);
        },
        Qt::QueuedConnection);
  };
  _handler = makeSignalHandler(deliver);
  _lanHandler = makeSignalHandler(deliverLan);
  _signal.setOnDropped([this] { _onSignalDropped(); });
  emit stateChanged(_state);
  spawn(_tasks, _loadPrefs(), "[agent] load prefs");
}

AgentHost::~AgentHost() {
  _ended = true;
  _signal.setOnDropped({});
  _backoff.cancel();
  _tasks.cancelAll();
}

std::optional<QString> AgentHost::currentSessionId() const {
  return _sessions.sessionId();
}

AgentHost::SessionReaction AgentHost::reactionTo(const SessionStatus& status) {
  return HostSessionSlot::reactionTo(status);
}

void AgentHost::_publish(const AgentHostStateChange& change) {
  if (_ended) return;
  _state = _state.copyWith(change);
  emit stateChanged(_state);
}

void AgentHost::_publishIdentity(const LocalDeviceIdentity& identity) {
  _publish({.deviceId = identity.id,
            .deviceCode = identity.code,
            .devicePassword = identity.password,
            .deviceName = identity.name});
}

AgentHostStatus AgentHost::_idleStatus() const {
  return AgentHostStatus::of(_state.online ? AgentHostLine::reachable : AgentHostLine::offline);
}

AgentHostPhase AgentHost::_idlePhase() const {
  return _state.online ? AgentHostPhase::reachable : AgentHostPhase::offline;
}

// ---- Public entry points: each runs in the host's own scope -----------------------------------

Task<> AgentHost::start() {
  return _tasks.guard(_start());
}
Task<> AgentHost::stop() {
  return _tasks.guard(_stop());
}
Task<> AgentHost::reOnline() {
  return _tasks.guard(_reOnline(false));
}
Task<> AgentHost::refreshPassword() {
  return _tasks.guard(_refreshPassword());
}
Task<> AgentHost::setShareQuality(QString presetId) {
  return _tasks.guard(_setShareQuality(std::move(presetId)));
}
Task<> AgentHost::setPreferredSourceId(std::optional<QString> sourceId) {
  return _tasks.guard(_setPreferredSourceId(std::move(sourceId)));
}
Task<> AgentHost::setShareSound(bool on) {
  return _tasks.guard(_setShareSound(on));
}
Task<> AgentHost::sendFileToViewer(QString path) {
  return _tasks.guard(_sendFileToViewer(std::move(path)));
}
Task<> AgentHost::hangupRemote() {
  return _tasks.guard(_hangupRemote());
}
Task<> AgentHost::onAppForeground() {
  return _tasks.guard(_onAppForeground());
}

void AgentHost::cancelFileTransfer() {
  if (const SessionPtr& session = _sessions.session()) session->fileTransfer().cancelTransfer();
  _publish({.clearXfer = true});
}

void AgentHost::clearFileEvent() {
  _publish({.clearFileEvent = true});
}

void AgentHost::dispose() {
  if (_disposed) return;
  _disposed = true;
  _running = false;
  _keyringWatch.stop();
  _sessions.abandonStarts();
  _backoff.cancel();
  _signal.setOnDropped({});
  spawn(_tasks, _sessions.tearDown(), "[agent] dispose teardown");
  spawn(_tasks, _signal.disconnect(), "[agent] dispose disconnect");
  _ended = true;
}

// ---- Going online ------------------------------------------------------------------------------

Task<> AgentHost::_loadPrefs() {
  const QString quality = _prefs.getShareQuality();
  const std::optional<QString> sourceId = _prefs.getPreferredSourceId();
  if (sourceId) {
    _publish({.shareQuality = quality, .preferredSourceId = sourceId});
  } else {
    _publish({.shareQuality = quality, .clearSourceId = true});
  }
  co_return;
}

Task<> AgentHost::_start() {
  if (_running) {
    co_await _reOnline(false);
    co_return;
  }
  _running = true;
  _keyringWatch.stop();
  _publish({.status = AgentHostStatus::of(AgentHostLine::preparingIdentity),
            .phase = AgentHostPhase::starting,
            .busy = true,
            .waitingForKeyring = false});
  std::exception_ptr failure;
  try {
    co_await _loadPrefs();
    // Read before anything else: a token locked in the keyring would otherwise be sent as no
    // token at all and come back as a refusal from the service.
    (void)_cloudPrefs.getToken();
    _signal.addHandler(_handler);
    const LocalDeviceIdentity identity = co_await _devices.ensureLocalDevice();
    _publishIdentity(identity);
    _askPermissions();
    spawn(_tasks, _tryUpnp(), "[agent] upnp");
    if (_lan) {
      _lan->setMessageCallback(_lanHandler ? *_lanHandler : AgentLanServer::MessageCallback{});
      spawn(_tasks, _startLan(identity), "[agent] lan start");
    }
    co_await _goOnline(identity.id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString text = errorText(failure);
    qDebug().noquote() << "[agent] start failed:" << text;
    _running = false;
    if (isKeyringLocked(failure)) {
      _waitForKeyring();
    } else {
      _publish({.online = false,
                .status = AgentHostStatus{.line = AgentHostLine::startFailed, .failure = failure},
                .phase = AgentHostPhase::startFailed,
                .busy = false});
    }
  }
}

void AgentHost::_waitForKeyring() {
  AgentHostStateChange change{.online = false,
                              .status = AgentHostStatus::of(AgentHostLine::keyringLocked),
                              .phase = AgentHostPhase::waitingForKeyring,
                              .busy = false,
                              .waitingForKeyring = true};
  // The identity outside the keyring is shown meanwhile: the code does not change with the
  // lock, only the password is behind it.
  try {
    change.deviceId = _prefs.getDeviceId();
    change.deviceCode = _prefs.getDeviceCode();
    change.deviceName = _prefs.getDeviceName();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[agent] stored identity not readable:" << e.what();
  }
  _publish(change);
  _keyringWatch.watch([this] {
    if (_running || _disposed) return;
    // Started from the loop, not inside the timer's callback, which start() cancels.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (_running || _disposed || !_state.waitingForKeyring) return;
          _keyringWatch.stop();
          spawn(_tasks, _start(), "[agent] start after unlock");
        },
        Qt::QueuedConnection);
  });
}

Task<> AgentHost::_startLan(LocalDeviceIdentity identity) {
  try {
    co_await _lan->start(identity.code, identity.id, identity.name, identity.password);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[agent] LAN direct mode off:" << e.what();
  }
}

Task<> AgentHost::_goOnline(QString deviceId) {
  // A session that outlived the signalling keeps its line; only the host's reachability moves.
  if (!_state.sharing)
    _publish({.status = AgentHostStatus::of(AgentHostLine::goingOnline),
              .phase = AgentHostPhase::starting,
              .busy = true});
  const QString role = QStringLiteral("agent");
  co_await _signal.connect(role, deviceId);
  _publishOnline();
}

void AgentHost::_publishOnline() {
  if (_state.sharing) {
    _publish({.online = true, .busy = false});
  } else {
    _publish({.online = true,
              .status = AgentHostStatus::of(AgentHostLine::reachable),
              .phase = AgentHostPhase::reachable,
              .busy = false});
  }
}

Task<> AgentHost::_reOnline(bool keepSession) {
  if (!_state.sharing)
    _publish({.status = AgentHostStatus::of(AgentHostLine::goingOnlineAgain),
              .phase = AgentHostPhase::starting,
              .busy = true});
  bool failed = false;
  try {
    // A LAN session does not depend on the cloud; a cloud one survives a reconnect by itself.
    if (!keepSession && !_sessions.isLan()) co_await _sessions.tearDown();
    if (!_state.deviceId) {
      const LocalDeviceIdentity identity = co_await _devices.ensureLocalDevice();
      _publishIdentity(identity);
    }
    _signal.addHandler(_handler);
    co_await _goOnline(*_state.deviceId);
    _backoff.reset();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[agent] going online again failed:" << e.what();
    failed = true;
  }
  if (failed) {
    _publishOffline(AgentHostStatus::of(AgentHostLine::retrying));
    if (_running) _scheduleReconnect();
  }
}

Task<> AgentHost::_reOnlineFromTimer() {
  const HostReconnectBackoff::Attempt attempt(_backoff);
  co_await _reOnline(true);
}

void AgentHost::_publishOffline(const AgentHostStatus& status) {
  if (_state.sharing) {
    _publish({.online = false, .busy = false});
  } else {
    _publish({.online = false, .status = status, .phase = AgentHostPhase::reconnecting, .busy = false});
  }
}

void AgentHost::_onSignalDropped() {
  if (!_running) return;
  // A running session needs the signalling only to set up and to restart ICE: it goes on while
  // the host goes back online beside it. One still being set up through the cloud cannot.
  if (_sessions.session() && !_sessions.isLan() && !_sessions.linked())
    spawn(_tasks, _sessions.recoverAfterFailure(), "[agent] drop teardown");
  _publishOffline(AgentHostStatus::of(AgentHostLine::connectionLost));
  _scheduleReconnect();
}

void AgentHost::_scheduleReconnect() {
  if (!_running) return;
  const int delaySeconds = _backoff.schedule([this] {
    if (!_running) return;
    // Started from the loop rather than inside the timer's own callback, which the attempt
    // cancels when it succeeds.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!_running || _backoff.attempting()) return;
          spawn(_tasks, _reOnlineFromTimer(), "[agent] reconnect");
        },
        Qt::QueuedConnection);
  });
  if (!_state.sharing)
    _publish({.online = false,
              .status = AgentHostStatus::reconnectIn(delaySeconds),
              .phase = AgentHostPhase::reconnecting});
}

// ---- Signalling ---------------------------------------------------------------------------------

void AgentHost::_onSignal(const QJsonObject& message) {
  if (_disposed) return;
  const QString type = message.value(kTypeKey).toString();

  if (type == signal_type::ready) {
    _backoff.reset();
    _publishOnline();
    return;
  }

  if (type == signal_type::state || type == signal_type::incoming) {
    const QJsonValue sessionValue = message.value(QStringLiteral("session"));
    if (type == signal_type::incoming && !sessionValue.isObject()) return;
    const QJsonObject session = sessionValue.toObject();
    const QString id = session.value(QStringLiteral("id")).toString();
    if (id.isEmpty()) return;
    if (type == signal_type::state &&
        session.value(QStringLiteral("status")).toString() != QLatin1String("ringing"))
      return;
    _publish({.status = AgentHostStatus::of(AgentHostLine::accepting), .phase = AgentHostPhase::accepting});
    const QJsonObject accept = typed(signal_type::accept, id);
    // An incoming ring always comes from the cloud; the answer goes back there only.
    if (type == signal_type::incoming) {
      _signal.sendMessage(accept);
    } else {
      _sendSignal(accept);
    }
    return;
  }

  if (type == signal_type::accepted) {
    const QString sessionId = message.value(kSessionIdKey).toString();
    const QJsonValue deviceValue = message.value(QStringLiteral("deviceId"));
    const QString deviceId = deviceValue.isString() ? deviceValue.toString() : QString();
    if (sessionId.isEmpty()) return;
    if (!deviceId.isEmpty() && _state.deviceId && deviceId != *_state.deviceId) {
      qDebug().noquote() << "[agent] accepted session for another device ignored";
      return;
    }
    std::optional<QVariantList> iceServers;
    const QJsonValue iceValue = message.value(QStringLiteral("iceServers"));
    if (iceValue.isArray()) {
      QVariantList list;
      for (const QJsonValue& v : iceValue.toArray())
        if (v.isObject()) list.append(v.toObject().toVariantMap());
      iceServers = list;
    }
    spawn(_tasks, _sessions.start(sessionId, iceServers), "[agent] start session");
    return;
  }

  if (type == signal_type::viewerReady) {
    _sessions.onViewerReady(message.value(kSessionIdKey).toString(),
                            message.value(QStringLiteral("audio")).toBool());
    return;
  }

  if (type == signal_type::offer || type == signal_type::answer || type == signal_type::iceCandidate) {
    _sessions.forward(message);
    return;
  }

  if (type == signal_type::hangup || type == signal_type::ended || type == signal_type::failed ||
      type == signal_type::rejected) {
    const QString sessionId = message.value(kSessionIdKey).toString();
    const std::optional<QString> current = _sessions.sessionId();
    if (!sessionId.isEmpty() && (!current || sessionId != *current)) return;
    spawn(_tasks, _sessions.recoverAfterFailure(), "[agent] session end");
    return;
  }
}

void AgentHost::_sendSignal(const QJsonObject& message) {
  const bool lanSession = _sessions.isLan();
  if (!lanSession) _signal.sendMessage(message);
  // A cloud session's messages stay off the LAN: the LAN viewer of an earlier session has no
  // business seeing this one's offers and candidates.
  if (_lan && (lanSession || !_sessions.session())) _lan->sendToViewers(message);
}

// ---- The session --------------------------------------------------------------------------------

void AgentHost::_askPermissions() {
  (void)_input.ensureHostInputPermission();
  (void)_input.ensureHostScreenCapturePermission();
}

Task<> AgentHost::_afterSessionFail() {
  if (!_signal.isConnected()) {
    // The reconnect under way brings the host back online.
    if (_running && _backoff.underWay()) {
      _publish({.sharing = false,
                .status = AgentHostStatus::of(AgentHostLine::connectionLost),
                .phase = AgentHostPhase::reconnecting});
      co_return;
    }
    if (_state.deviceId) {
      bool online = false;
      try {
        co_await _goOnline(*_state.deviceId);
        online = true;
      } catch (const std::exception& ex) {
        qDebug().noquote() << "[agent] going online after the session failed:" << ex.what();
      }
      if (online) co_return;
    }
    _publish({.online = false,
              .sharing = false,
              .status = AgentHostStatus::of(AgentHostLine::offline),
              .phase = AgentHostPhase::offline});
    co_return;
  }
  _publish({.sharing = false, .status = _idleStatus(), .phase = _idlePhase()});
}

// ---- Operations ---------------------------------------------------------------------------------

Task<> AgentHost::_hangupRemote() {
  const std::optional<QString> sessionId = _sessions.sessionId();
  if (!sessionId) co_return;
  _sendSignal(typed(signal_type::hangup, *sessionId));
  co_await _sessions.tearDown();
  _publish({.sharing = false, .status = _idleStatus(), .phase = _idlePhase()});
}

Task<> AgentHost::_refreshPassword() {
  if (!_state.deviceId) co_return;
  // The new password could be stored, but the account's token behind the lock could not be
  // sent with it.
  if (_state.waitingForKeyring)
    throw SecretStoreUnavailable("keyring locked", SecretStoreUnavailable::Reason::locked);
  const QString password = DeviceService::randomPassword();
  co_await _devices.resetPassword(*_state.deviceId, password);
  _publish({.devicePassword = password});
  if (_lan) _lan->updatePassword(password);
}

Task<> AgentHost::_setShareSound(bool on) {
  _prefs.setShareSound(on);
  if (const SessionPtr session = _sessions.session()) co_await session->refreshSound();
}

Task<> AgentHost::_setShareQuality(QString presetId) {
  _prefs.setShareQuality(presetId);
  _publish({.shareQuality = presetId});
  if (_sessions.session() && _state.sharing) {
    const SessionPtr session = _sessions.session();
    const std::optional<ShareQuality> next = presetForId(presetId);
    const std::optional<QString> noSource;
    co_await session->screenShare().restartScreenShare(next, noSource, true);
  }
}

Task<> AgentHost::_setPreferredSourceId(std::optional<QString> sourceId) {
  if (sourceId && sourceId->isEmpty()) sourceId.reset();
  _prefs.setPreferredSourceId(sourceId);
  if (sourceId) {
    _publish({.preferredSourceId = sourceId});
  } else {
    _publish({.clearSourceId = true});
  }
  if (_sessions.session() && _state.sharing) {
    const SessionPtr session = _sessions.session();
    const std::optional<ShareQuality> sameQuality;
    // No id would keep the screen on the air; the empty one asks for the first screen.
    co_await session->screenShare().restartScreenShare(sameQuality, sourceId.value_or(QString()), false);
  }
}

Task<> AgentHost::_sendFileToViewer(QString path) {
  if (!_sessions.session() || !_state.sharing) throw std::runtime_error("not_in_session");
  const SessionPtr session = _sessions.session();
  co_await session->fileTransfer().sendFile(path);
}

Task<> AgentHost::_onAppForeground() {
  if (!_sessions.session() || !_state.sharing) co_return;
  const SessionPtr session = _sessions.session();
  co_await session->onAppResumed();
}

Task<> AgentHost::_tryUpnp() {
  if (!_makePortMapper) co_return;
  std::shared_ptr<AgentPortMapper> mapper(_makePortMapper());
  if (!mapper) co_return;
  _portMapper = mapper;
  try {
    co_await mapper->startUdpHint();
  } catch (...) {
    // Best effort by design: a gateway that does not map is not worth a word.
  }
}

namespace {
Task<> stopMapper(std::shared_ptr<AgentPortMapper> mapper) {
  try {
    co_await mapper->stop();
  } catch (...) {
  }
}
}  // namespace

Task<> AgentHost::_stop() {
  _running = false;
  _keyringWatch.stop();
  _backoff.reset();
  if (_portMapper) spawn(_tasks, stopMapper(std::exchange(_portMapper, nullptr)), "[agent] upnp stop");
  if (_lan) {
    try {
      co_await _lan->stop();
    } catch (const std::exception& e) {
      qDebug().noquote() << "[agent] LAN stop failed:" << e.what();
    }
  }
  co_await _sessions.tearDown();
  co_await _signal.disconnect();
  _publish({.online = false,
            .sharing = false,
            .status = AgentHostStatus::of(AgentHostLine::offline),
            .phase = AgentHostPhase::offline,
            .busy = false});
}

}  // namespace halvoren
