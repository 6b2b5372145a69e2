#include "services/host/host_session_slot.h"

#include "core/async/async_errors.h"
#include "core/async/error_text.h"
#include "core/local_prefs.h"
#include "core/protocol/message_types.h"
#include "services/cloud/runtime_service.h"
#include "services/cloud/signal_sender.h"
#include "services/host/host_input_service.h"
#include "services/session/local_share_prefs.h"
#include "services/session/share_prefs.h"
#include "services/session/webrtc_session.h"

#include <QDebug>
#include <QPointer>

namespace halvoren {

namespace {

// Clears a flag on every way out of a coroutine, including its destruction.
class FlagReset {
 public:
  explicit FlagReset(bool& flag) : _flag(flag) { _flag = true; }
  ~FlagReset() { _flag = false; }
  FlagReset(const FlagReset&) = delete;
  FlagReset& operator=(const FlagReset&) = delete;

 private:
  bool& _flag;
};

}  // namespace

// A session may be deleted a little after the slot (its deletion is deferred to the loop), so
// the relay holds the slot weakly.
class HostSessionSlot::Relay final : public SignalSender {
 public:
  explicit Relay(HostSessionSlot* slot) : _slot(slot) {}
  void send(const QVariantMap& message) override {
    if (_slot) _slot->_hooks.send(QJsonObject::fromVariantMap(message));
  }

 private:
  QPointer<HostSessionSlot> _slot;
};

HostSessionSlot::HostSessionSlot(HostSessionFactory factory, RuntimeService& runtime, LocalPrefs& prefs,
                                 HostInputService& input, Clock& clock, TaskScope& tasks, Hooks hooks)
    : _factory(std::move(factory)),
      _runtime(runtime),
      _prefs(prefs),
      _input(input),
      _clock(clock),
      _tasks(tasks),
      _hooks(std::move(hooks)) {}

HostSessionSlot::~HostSessionSlot() {
  for (auto& c : _subscriptions) QObject::disconnect(c);
}

std::optional<QString> HostSessionSlot::sessionId() const {
  if (!_session) return std::nullopt;
  return _session->sessionId();
}

bool HostSessionSlot::isLan() const {
  return _session && _session->sessionId().startsWith(QLatin1String("lan_"));
}

HostSessionSlot::Reaction HostSessionSlot::reactionTo(const SessionStatus& status) {
  if (status.endsSession()) return {.ends = true};
  if (status.code == status_code::ice) {
    const QString state = status.detail.toLower();
    if (state == QLatin1String("connected") || state == QLatin1String("completed"))
      return {.phase = AgentHostPhase::inSession, .linked = true};
    if (state == QLatin1String("disconnected")) return {.phase = AgentHostPhase::sessionInterrupted};
    return {.phase = AgentHostPhase::inSession};
  }
  return {.phase = AgentHostPhase::inSession};
}

Task<> HostSessionSlot::start(QString sessionId, std::optional<QVariantList> iceServers) {
  const quint64 e = ++_epoch;
  co_await tearDown();
  if (e != _epoch) co_return;

  SessionPtr session;
  auto current = [&] { return e == _epoch && _session == session; };
  std::exception_ptr failure;
  try {
    QVariantList ice;
    if (iceServers) {
      ice = *iceServers;
    } else {
      const QList<QJsonObject> fetched = co_await _runtime.iceServers();
      if (e != _epoch) co_return;
      for (const QJsonObject& server : fetched) ice.append(server.toVariantMap());
    }
    LocalSharePrefs reader(_prefs);
    const SharePrefs share = loadSharePrefs(reader);
    (void)_input.ensureHostInputPermission();
    (void)_input.ensureHostScreenCapturePermission();

    session = _factory.make(sessionId, ice, share.quality, share.sourceId, std::make_shared<Relay>(this));
    _session = session;
    _serial = ++_nextSerial;
    co_await session->init();
    if (e != _epoch) {
      co_await session->dispose();
      co_return;
    }
    if (!current()) co_return;
    _subscribe(session);

    const quint64 token = ++_viewerReadyToken;
    _viewerReady = Completer<>();
    const Completer<> waiter = *_viewerReady;
    _hooks.publish({.sharing = true,
                    .status = AgentHostStatus::of(AgentHostLine::waitingForViewer),
                    .phase = AgentHostPhase::waitingForViewer});
    if (_viewerReadySeen && (_viewerReadySeen->isEmpty() || *_viewerReadySeen == sessionId)) {
      _viewerReadySeen.reset();
      _viewerReady->complete();
    }
    // A viewer that never says it is ready still gets the offer after the wait.
    try {
      co_await waiter.wait(kViewerReadyWait, _clock);
    } catch (const TimeoutError&) {
    }
    if (_viewerReadyToken == token) _viewerReady.reset();
    if (!current()) co_return;

    session->setViewerWantsSound(_viewerWantsSound);
    co_await session->createAndSendOffer();
    if (e == _epoch && _session == session) {
      _offerSent = true;
      _hooks.publish({.sharing = true,
                      .status = AgentHostStatus::of(AgentHostLine::controlled),
                      .phase = AgentHostPhase::inSession});
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The start of this session failed part-way. The host must not stay accepting with a
  // half-built session: it goes back to waiting, and the viewer hears that it failed.
  const QString text = errorText(failure);
  qDebug().noquote() << "[agent] session start failed:" << text;
  if (e != _epoch) co_return;
  QJsonObject fail;
  fail.insert(QStringLiteral("type"), signal_type::fail);
  fail.insert(QStringLiteral("sessionId"), sessionId);
  fail.insert(QStringLiteral("error"), QStringLiteral("agent_start_failed"));
  _hooks.send(fail);
  co_await recoverAfterFailure();
}

void HostSessionSlot::onViewerReady(const QString& sessionId, bool wantsSound) {
  // The viewer says it is ready as soon as its own side is, which is often before this host
  // heard that its accept went through: kept for the session it names, it is answered as soon
  // as that session is set up instead of at the viewer's repeat.
  _viewerReadySeen = sessionId;
  if (!sessionId.isEmpty() && _session && sessionId != _session->sessionId()) return;
  _viewerWantsSound = wantsSound;
  if (_session) _session->setViewerWantsSound(_viewerWantsSound);
  if (_viewerReady && !_viewerReady->isCompleted()) {
    _viewerReady->complete();
  } else if (_session && _offerSent) {
    spawn(_tasks, _reOffer(_session), "[agent] re-offer");
  }
}

void HostSessionSlot::forward(const QJsonObject& message) {
  if (_session) spawn(_tasks, _forward(_session, message), "[agent] remote signal");
}

Task<> HostSessionSlot::_forward(SessionPtr session, QJsonObject message) {
  co_await session->handleRemoteSignal(message.toVariantMap());
}

Task<> HostSessionSlot::_reOffer(SessionPtr session) {
  try {
    co_await session->createAndSendOffer();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[agent] new offer failed:" << e.what();
  }
}

void HostSessionSlot::_subscribe(const SessionPtr& session) {
  const quint64 serial = _serial;
  // Queued: a status may end the session, which must not be disposed inside its own emission.
  _subscriptions.push_back(connect(
      session.get(), &WebrtcSession::statusEvents, this,
      [this, serial](const SessionStatus& status) { _onStatus(serial, status); }, Qt::QueuedConnection));
  _subscriptions.push_back(connect(
      session.get(), &WebrtcSession::fileEvents, this,
      [this, serial](const FileXferEvent& event) { _onFile(serial, event); }, Qt::QueuedConnection));
}

void HostSessionSlot::_onStatus(quint64 serial, const SessionStatus& status) {
  if (!_session || serial != _serial) return;
  const Reaction reaction = reactionTo(status);
  if (reaction.ends) {
    spawn(_tasks, recoverAfterFailure(), "[agent] session failed");
    return;
  }
  if (reaction.linked) _linked = true;
  _hooks.publish({.sharing = true,
                  .status = AgentHostStatus{.line = AgentHostLine::session, .session = status},
                  .phase = reaction.phase});
}

void HostSessionSlot::_onFile(quint64 serial, const FileXferEvent& event) {
  if (!_session || serial != _serial) return;
  const FileXferKind kind = event.kind;
  if (kind == FileXferKind::progress || kind == FileXferKind::receiveProgress) {
    _hooks.publish({.xferName = event.name.value_or(QString()),
                    .xferPercent = event.percent.value_or(0),
                    .xferSpeed = event.speed.value_or(QString()),
                    .xferReceiving = kind == FileXferKind::receiveProgress,
                    .xferActive = true});
  } else if (kind == FileXferKind::sent || kind == FileXferKind::saved || kind == FileXferKind::failed ||
             kind == FileXferKind::cancelled) {
    _hooks.publish({.lastFileEvent = event, .clearXfer = true});
  } else {
    _hooks.publish({.lastFileEvent = event});
  }
}

Task<> HostSessionSlot::tearDown(std::optional<SessionPtr> expected) {
  if (expected && _session && *expected != _session) {
    if (*expected) {
      try {
        co_await (*expected)->dispose();
      } catch (const std::exception& e) {
        qDebug().noquote() << "[agent] dispose of a replaced session failed:" << e.what();
      }
    }
    co_return;
  }
  // A viewer_ready for the session about to start stays, with its wish for sound; one for this
  // session, or for none, goes.
  if (_viewerReadySeen &&
      (_viewerReadySeen->isEmpty() || (_session && *_viewerReadySeen == _session->sessionId())))
    _viewerReadySeen.reset();
  if (!_viewerReadySeen) _viewerWantsSound = false;
  _offerSent = false;
  _linked = false;
  if (_viewerReady) {
    _viewerReady->complete();
    _viewerReady.reset();
  }
  for (auto& c : _subscriptions) QObject::disconnect(c);
  _subscriptions.clear();
  SessionPtr session = std::move(_session);
  _session.reset();
  _serial = 0;
  if (!session) co_return;
  try {
    co_await session->dispose();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[agent] session dispose failed:" << e.what();
  }
  // The viewer is gone: nothing it pressed may stay held on this machine, even when the
  // session's own clean-up did not get that far.
  _input.releaseAll();
}

Task<> HostSessionSlot::recoverAfterFailure() {
  if (_recovering) co_return;
  const quint64 e = _epoch;
  const SessionPtr session = _session;
  FlagReset recovering(_recovering);
  std::optional<SessionPtr> expected = session;
  co_await tearDown(expected);
  if (e != _epoch || _session) co_return;
  co_await _hooks.afterFailure();
}

}  // namespace halvoren
