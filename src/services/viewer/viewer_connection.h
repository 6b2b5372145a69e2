#pragma once

#include "core/async/clock.h"
#include "core/async/serial_queue.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "services/cloud/signal_client.h"
#include "services/session/media_link_stats.h"
#include "services/session/session_status.h"
#include "services/viewer/viewer_input_capture.h"
#include "services/viewer/viewer_notice.h"
#include "services/viewer/viewer_phase.h"

#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace halvoren {

class HostIme;
class SessionApi;
class SignalSender;
class WebrtcSession;

// What the desk gives a viewer tab; replaced whenever the desk rebuilds.
struct ViewerConnectionInputs {
  std::optional<QString> deviceId;
  // A nine-character device code, or a dotted IPv4 address for a LAN host.
  std::optional<QString> deviceCode;
  QString password;
  QString title;
  bool active = true;
  bool compact = false;
  std::function<void()> close;
  std::function<void()> focus;
  std::function<void()> maximize;
  // Raised by the desk each time the user opens this tab's code again: a failed tab then tries
  // again, with the password just given.
  int reopened = 0;
};

// What a tab shows about its connection.
struct ViewerConnectionView {
  ViewerPhase phase = ViewerPhase::connecting;
  // While negotiating: the session's own progress, which the status line shows instead of the
  // phase.
  std::optional<SessionStatus> progress;
  // A failed start: what failed (the screens word it as the detail).
  std::exception_ptr startError;
  QString mode = QStringLiteral("-");
  QString statsLabel;
  bool accepted = false;
  // isOver(phase): only a new attempt brings the tab back.
  bool failed = false;
  // Why the attempt failed, as a code: the service's or the host's ("bad_device_password",
  // "agent_offline", "not_logged_in", "ice_failed", "hangup"), "link_failed" when the peer link
  // broke, "signalling_lost" when the signalling connection did, "start_failed" when a start
  // failed without a code. Empty while not failed.
  QString failure;
  bool viewOnly = false;
  bool privacy = false;
  // Why the host's screens could not be darkened ("privacy_unsupported", "privacy_failed");
  // absent while nothing went wrong.
  std::optional<QString> privacyUnavailable;
};

struct ViewerConnectionServices {
  SessionApi& sessions;
  HostIme& ime;
  Clock& clock = systemClock();
  // A viewer-role session over the given signal channel.
  std::function<std::unique_ptr<WebrtcSession>(QVariantList iceServers, QString sessionId,
                                               SignalSender& signal)>
      createSession = {};
  // Remembers a remote that connected (code as given, password); may be absent.
  std::function<void(const QString& deviceCode, const QString& password)> rememberRemote = {};
  // Whether this viewer asks the host for its sound (the viewer's setting, read as each
  // session gets ready); absent: it does not ask.
  std::function<bool()> wantsSound = {};
};

// The whole life of one viewer tab's connection to a remote host: the LAN or cloud path, its own
// signal client, the session start, the viewer-role peer session and the signals it needs, the
// status texts, the end, rejection or failure of the session and the loss of signalling, a manual
// reconnect, and the hang-up when the tab goes away. The tab's input capture lives here too, so
// the gate follows the connection. Event loop only; dispose before destroying.
class ViewerConnection : public QObject {
  Q_OBJECT
 public:
  static constexpr Ms kViewerReadyRepeat{800};

  ViewerConnection(ViewerConnectionInputs inputs, std::unique_ptr<SignalClient> signal,
                   ViewerConnectionServices services, QObject* parent = nullptr);
  ~ViewerConnection() override;

  // The tab appeared: connects (not awaited).
  void start();
  // The desk rebuilt the tab.
  void setInputs(ViewerConnectionInputs inputs);
  // The tab is gone: hangs up. Idempotent.
  Task<> dispose() { return _tasks.guard(_dispose()); }
  // dispose in this object's own scope, then deleteLater: for owners that cannot await.
  void disposeAndDelete();
  // The reconnect control (not awaited); does nothing while a start runs.
  void retryConnect();
  Task<> retryConnectTask() { return _tasks.guard(_retryConnect()); }
  // The disconnect controls: asks the desk to close this tab.
  void leave();

  void setViewOnly(bool viewOnly);
  void setPrivacy(bool privacy);

  const ViewerConnectionView& view() const { return _view; }
  const ViewerConnectionInputs& inputs() const { return _inputs; }
  std::optional<QString> sessionId() const { return _sessionId; }
  WebrtcSession* session() const { return _session.get(); }
  ViewerInputCapture& input() { return _input; }
  bool isStarting() const { return _starting; }
  // Whether the cloud confirmed the last hang-up (a LAN hang-up has nobody to confirm it).
  bool hangUpConfirmed() const { return _hangUpConfirmed; }
  bool isLanPath() const;
  static bool isLanAddress(const std::optional<QString>& deviceCode);
  // What a status of the peer session does to a tab.
  enum class StatusEffect {
    // The session is over.
    ends,
    // A passing notice; the phase stays.
    notice,
    // Progress of the setup, shown until the tab is connected.
    progress,
    // Reported elsewhere (a screen switch through the file events) or only logged.
    none,
  };
  static StatusEffect effectOf(const SessionStatus& status);
  // The back-off before the n-th attempt a tab makes by itself (n from 0): 1, 2, 4, 8, 16 s.
  static Ms autoRetryDelay(int attempt);

  // A failure that another attempt with the same sign-in, code and password cannot get past:
  // not signed in, an unknown code, a wrong or locked password, a refusal.
  static bool isFinalFailure(const QString& failure);

 signals:
  void changed();
  // A short notice, shown for about `duration_ms`.
  void notice(const halvoren::ViewerNotice& notice, int duration_ms);
  // A new peer session exists (its renderer can be attached).
  void sessionChanged(halvoren::WebrtcSession* session);

 private:
  Task<> _start();
  Task<> _preparePc(QString sessionId, QVariantList iceServers);
  Task<> _flushPendingSignals();
  void _onSignal(const QJsonObject& message);
  Task<> _handleSignal(QJsonObject message);
  Task<> _deliver(QVariantMap message);
  // The session is over (ended, failed, refused, gone): marks the attempt failed with `failure`
  // (the screens word it as the detail), and disposes the peer session.
  void _endSession(ViewerPhase phase, const QString& failure);
  void _onSignalDropped();
  Task<> _handleNetworkDrop();
  Task<> _hangup();
  Task<> _dispose();
  Task<> _retryConnect();
  Task<> _disposeSession();
  void _onSessionStatus(const SessionStatus& status);
  void _setPhase(ViewerPhase phase, std::optional<SessionStatus> progress = std::nullopt);
  void _scheduleAutoRetry();
  void _reconnectSignalling();
  void _onSignallingBack();
  void _onSessionStats(const MediaLinkStats& stats);
  void _subscribe();
  // Runs `send` on the current session once its transfer channel is open (at once when it is).
  void _sendWhenOpen(std::function<void(WebrtcSession&)> send);
  void _unsubscribe();
  void _sendViewerReady();
  void _scheduleViewerReadyRepeat(int attempt, QString sessionId);
  void _syncGate();
  void _sendChoices();
  void _changed();
  ViewerInputHooks _inputHooks();
  bool _stale(int attempt) const { return _disposed || attempt != _attempt; }

  ViewerConnectionInputs _inputs;
  std::unique_ptr<SignalClient> _signal;
  ViewerConnectionServices _services;
  SignalHandler _handler;

  std::unique_ptr<WebrtcSession> _session;
  std::optional<QString> _sessionId;
  ViewerConnectionView _view;
  bool _peerReady = false;
  bool _starting = false;
  bool _disposed = false;
  bool _hangUpConfirmed = false;
  // The host has sent an offer for the current attempt.
  bool _offerHeard = false;
  int _attempt = 0;
  QList<QVariantMap> _pendingSignals;
  QList<QMetaObject::Connection> _subscriptions;
  Timer _viewerReadyRepeat;
  // The signalling went away under a running session, which goes on without it; it is being
  // reconnected in the background.
  bool _signallingAway = false;
  int _signallingAttempts = 0;
  Timer _signallingRetry;
  // The tab reconnects by itself (a loss of the network or of the service): attempts so far.
  bool _autoRetry = false;
  int _autoRetries = 0;
  Timer _autoRetryTimer;

  ViewerInputCapture _input;
  // Signals reach the session one at a time and in arrival order, the queued ones included.
  SerialQueue _signalQueue;
  TaskScope _tasks;  // last: its frames use every member above
};

// The statistics line: round trip, frame rate and picture size, those known, joined with " · ".
QString mediaLinkStatsLabel(const MediaLinkStats& stats);

}  // namespace halvoren
