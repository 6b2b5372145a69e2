#pragma once

#include "core/app_config.h"
#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "models/device.h"
#include "models/viewer_allowances.h"
#include "services/cloud/signal_client.h"
#include "services/host/agent_host_services.h"
#include "services/host/agent_host_state.h"
#include "services/host/agent_lan_server.h"
#include "services/host/host_reconnect_backoff.h"
#include "services/host/keyring_unlock_watch.h"
#include "services/session/ice_server_list.h"
#include "services/session/session_companions.h"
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

namespace rtc {
class PeerConnectionFactory;
}

class ClipboardBridge;
class PrivacyScreen;
class CloudPrefs;
class DesktopCapturer;
class DeviceService;
class HostInputService;
class LocalPrefs;
class RuntimeService;
class ServiceContainer;
class WebrtcSession;

// The host side: keeps this machine registered, online on the signalling service and
// answerable; accepts each session the service (or the LAN server) offers, runs it as the
// agent end of a peer session and tears it down again. Publishes an immutable AgentHostState on
// every change. Loop thread only.
//
// Every member coroutine runs in the host's own task scope, so none outlives it; the session
// epoch lets a newer session start make an older one give up at its next wait.
class AgentHost : public QObject {
  Q_OBJECT
 public:
  static constexpr Ms kViewerReadyWait{6000};
  static constexpr int kMaxBackoffExponent = HostReconnectBackoff::kMaxExponent;
  // How often a host that waits for the keyring looks whether it was unlocked.
  static constexpr Ms kKeyringPoll{2000};

  explicit AgentHost(AgentHostServices services, QObject* parent = nullptr);
  ~AgentHost() override;
  AgentHost(const AgentHost&) = delete;
  AgentHost& operator=(const AgentHost&) = delete;

  const AgentHostState& state() const { return _state; }

  // Switches the host on; when it is already running, goes online again instead. A failure is
  // published (AgentHostLine::startFailed) and clears running; nothing retries it, except a keyring that is
  // locked: then the host publishes waitingForKeyring and starts by itself once it is unlocked.
  Task<> start();
  // Switches everything off: reconnects, UPnP, LAN, the session and the signalling connection.
  Task<> stop();
  // Tears down any session and reconnects the signalling; failures schedule the next attempt.
  Task<> reOnline();
  // A new random device password, stored, published and given to the LAN server. Registry
  // failures reach the caller.
  Task<> refreshPassword();
  Task<> setShareQuality(QString presetId);
  Task<> setPreferredSourceId(std::optional<QString> sourceId);
  // Stores the "send my sound" setting; a running session stops or starts its capture at once.
  Task<> setShareSound(bool on);
  // Fails with "not_in_session" unless a session is being shared.
  Task<> sendFileToViewer(QString path);
  void cancelFileTransfer();
  Task<> hangupRemote();
  void clearFileEvent();
  Task<> onAppForeground();
  // Final: nothing is published afterwards.
  void dispose();

  // What a status of the running session does to the host.
  struct SessionReaction {
    bool ends = false;
    AgentHostPhase phase = AgentHostPhase::inSession;
    // The peer link is up: from here on the session no longer needs the signalling.
    bool linked = false;
  };
  static SessionReaction reactionTo(const SessionStatus& status);

  // The current session's id, if there is one.
  std::optional<QString> currentSessionId() const;
  bool running() const { return _running; }

 signals:
  void stateChanged(const halvoren::AgentHostState& state);

 private:
  using SessionPtr = std::shared_ptr<WebrtcSession>;

  void _publish(const AgentHostStateChange& change);
  void _publishIdentity(const LocalDeviceIdentity& identity);
  Task<> _loadPrefs();
  Task<> _start();
  Task<> _goOnline(QString deviceId);
  // keepSession: a reconnect after a drop, which leaves every session running.
  Task<> _reOnline(bool keepSession);
  void _publishOnline();
  void _publishOffline(const AgentHostStatus& status);
  Task<> _reOnlineFromTimer();
  void _onSignalDropped();
  void _scheduleReconnect();
  void _onSignal(const QJsonObject& message);
  void _sendSignal(const QJsonObject& message);
  Task<> _startAsAgent(QString sessionId, std::optional<QVariantList> iceServers);
  SessionPtr _makeSession(const QString& sessionId, const QVariantList& iceServers,
                          const ShareQuality& quality, const std::optional<QString>& sourceId);
  void _subscribe(const SessionPtr& session);
  void _onSessionStatus(quint64 serial, const SessionStatus& status);
  void _onSessionFile(quint64 serial, const FileXferEvent& event);
  Task<> _tearDownSession(std::optional<SessionPtr> expected = std::nullopt);
  Task<> _recoverAfterSessionFail();
  Task<> _forwardToSession(SessionPtr session, QJsonObject message);
  Task<> _reOffer(SessionPtr session);
  Task<> _tryUpnp();
  Task<> _startLan(LocalDeviceIdentity identity);
  Task<> _stop();
  Task<> _hangupRemote();
  Task<> _refreshPassword();
  Task<> _setShareQuality(QString presetId);
  Task<> _setShareSound(bool on);
  Task<> _setPreferredSourceId(std::optional<QString> sourceId);
  Task<> _sendFileToViewer(QString path);
  Task<> _onAppForeground();
  void _askPermissions();
  void _waitForKeyring();
  AgentHostStatus _idleStatus() const;
  AgentHostPhase _idlePhase() const;
  bool _isLanSession() const;

  // Outgoing messages of the current session, routed like the host's own.
  class Relay;

  AppConfig _config;
  CloudPrefs& _cloudPrefs;
  LocalPrefs& _prefs;
  DeviceService& _devices;
  RuntimeService& _runtime;
  HostInputService& _input;
  rtc::PeerConnectionFactory& _peerConnections;
  Clock& _clock;
  DesktopCapturer* _capturer;
  ClipboardBridge* _clipboard;
  PrivacyScreen* _privacyScreen;
  ViewerAllowances _allowedAtMost;
  std::unique_ptr<AgentLanServer> _lan;
  std::function<std::unique_ptr<AgentPortMapper>()> _makePortMapper;
  SessionCompanionFactories _companions;
  QStringList _builtInStunUrls;

  AgentHostState _state;
  bool _ended = false;
  SignalClient _signal;
  SignalHandler _handler;
  // The LAN server's frames: its own connection, not subject to the cloud connection's drops.
  SignalHandler _lanHandler;
  std::shared_ptr<AgentPortMapper> _portMapper;

  SessionPtr _session;
  quint64 _sessionSerial = 0;
  quint64 _nextSessionSerial = 0;
  std::vector<QMetaObject::Connection> _subscriptions;
  std::optional<Completer<>> _viewerReady;
  quint64 _viewerReadyToken = 0;
  // The session a viewer_ready named (empty: it named none) that came before the host was
  // waiting for it.
  std::optional<QString> _viewerReadySeen;
  // The last "session.viewer_ready" asked for sound.
  bool _viewerWantsSound = false;
  bool _offerSent = false;
  bool _sessionLinked = false;
  quint64 _epoch = 0;

  bool _running = false;
  bool _disposed = false;
  HostReconnectBackoff _backoff{_clock};
  KeyringUnlockWatch _keyringWatch{_clock, _prefs, kKeyringPoll};
  bool _recovering = false;

  TaskScope _tasks;
};

}  // namespace halvoren
