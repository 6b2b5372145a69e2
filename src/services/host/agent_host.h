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
#include "services/host/host_session_slot.h"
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
// answerable, and accepts each session the service (or the LAN server) offers; its session slot
// runs that session and tears it down again. Publishes an immutable AgentHostState on every
// change. Loop thread only.
//
// Every member coroutine, the slot's included, runs in the host's own task scope, so none
// outlives it.
class AgentHost : public QObject {
  Q_OBJECT
 public:
  static constexpr Ms kViewerReadyWait = HostSessionSlot::kViewerReadyWait;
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
  using SessionReaction = HostSessionSlot::Reaction;
  static SessionReaction reactionTo(const SessionStatus& status);

  // The current session's id, if there is one.
  std::optional<QString> currentSessionId() const;
  bool running() const { return _running; }

 signals:
  void stateChanged(const halvoren::AgentHostState& state);

 private:
  using SessionPtr = HostSessionSlot::SessionPtr;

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
  // The host's half of a session's end, once the slot has torn it down.
  Task<> _afterSessionFail();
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

  AppConfig _config;
  CloudPrefs& _cloudPrefs;
  LocalPrefs& _prefs;
  DeviceService& _devices;
  HostInputService& _input;
  Clock& _clock;
  std::unique_ptr<AgentLanServer> _lan;
  std::function<std::unique_ptr<AgentPortMapper>()> _makePortMapper;

  AgentHostState _state;
  bool _ended = false;
  SignalClient _signal;
  SignalHandler _handler;
  // The LAN server's frames: its own connection, not subject to the cloud connection's drops.
  SignalHandler _lanHandler;
  std::shared_ptr<AgentPortMapper> _portMapper;

  HostSessionSlot _sessions;

  bool _running = false;
  bool _disposed = false;
  HostReconnectBackoff _backoff{_clock};
  KeyringUnlockWatch _keyringWatch{_clock, _prefs, kKeyringPoll};

  TaskScope _tasks;
};

}  // namespace halvoren
