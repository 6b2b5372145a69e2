#pragma once

#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "services/host/agent_host_state.h"
#include "services/host/host_session_factory.h"
#include "services/session/file_xfer_event.h"
#include "services/session/session_status.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvoren {

class HostInputService;
class LocalPrefs;
class RuntimeService;
class WebrtcSession;

// The host's one session at a time, from the service's "session.accepted" to its teardown:
// builds it, waits for the viewer to say it is ready (or not), offers and offers again, follows
// its status and file events into the host's state, and ends it when it fails.
//
// Its coroutines run in the host's task scope, so the host's end cancels them. The session epoch
// lets a newer start (or the host's end) make an older start give up at its next wait.
class HostSessionSlot : public QObject {
  Q_OBJECT
 public:
  using SessionPtr = std::shared_ptr<WebrtcSession>;

  static constexpr Ms kViewerReadyWait{6000};

  // What the slot needs from its host.
  struct Hooks {
    std::function<void(const AgentHostStateChange&)> publish;
    // The session's outgoing messages, routed like the host's own.
    std::function<void(const QJsonObject&)> send;
    // The failed or ended session is gone and no newer one began: the host goes back to idle.
    std::function<Task<>()> afterFailure;
  };

  // What a status of the running session does to the host.
  struct Reaction {
    bool ends = false;
    AgentHostPhase phase = AgentHostPhase::inSession;
    // The peer link is up: from here on the session no longer needs the signalling.
    bool linked = false;
  };
  static Reaction reactionTo(const SessionStatus& status);

  HostSessionSlot(HostSessionFactory factory, RuntimeService& runtime, LocalPrefs& prefs,
                  HostInputService& input, Clock& clock, TaskScope& tasks, Hooks hooks);
  ~HostSessionSlot() override;
  HostSessionSlot(const HostSessionSlot&) = delete;
  HostSessionSlot& operator=(const HostSessionSlot&) = delete;

  const SessionPtr& session() const { return _session; }
  std::optional<QString> sessionId() const;
  bool isLan() const;
  bool linked() const { return _linked; }

  // Replaces any session with a new one for `sessionId`; without ICE servers the cloud's are
  // fetched. A start that fails tells the viewer and recovers.
  Task<> start(QString sessionId, std::optional<QVariantList> iceServers);
  // A "session.viewer_ready" naming `sessionId` (empty: none).
  void onViewerReady(const QString& sessionId, bool wantsSound);
  // An offer, answer or candidate from the viewer for the current session.
  void forward(const QJsonObject& message);
  // With `expected`, only that session goes: a newer one that replaced it stays.
  Task<> tearDown(std::optional<SessionPtr> expected = std::nullopt);
  // Tears the current session down after it failed or ended, then hands over to the host. One
  // recovery at a time.
  Task<> recoverAfterFailure();
  // A start still under way gives up at its next check.
  void abandonStarts() { ++_epoch; }

 private:
  void _subscribe(const SessionPtr& session);
  void _onStatus(quint64 serial, const SessionStatus& status);
  void _onFile(quint64 serial, const FileXferEvent& event);
  Task<> _forward(SessionPtr session, QJsonObject message);
  Task<> _reOffer(SessionPtr session);

  // Outgoing messages of the current session.
  class Relay;

  HostSessionFactory _factory;
  RuntimeService& _runtime;
  LocalPrefs& _prefs;
  HostInputService& _input;
  Clock& _clock;
  TaskScope& _tasks;
  Hooks _hooks;

  SessionPtr _session;
  quint64 _serial = 0;
  quint64 _nextSerial = 0;
  std::vector<QMetaObject::Connection> _subscriptions;
  std::optional<Completer<>> _viewerReady;
  quint64 _viewerReadyToken = 0;
  // The session a viewer_ready named (empty: it named none) that came before the host was
  // waiting for it.
  std::optional<QString> _viewerReadySeen;
  // The last "session.viewer_ready" asked for sound.
  bool _viewerWantsSound = false;
  bool _offerSent = false;
  bool _linked = false;
  bool _recovering = false;
  quint64 _epoch = 0;
};

}  // namespace halvoren
