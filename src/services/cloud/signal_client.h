#pragma once

#include "core/app_config.h"
#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/async/web_socket_open.h"
#include "services/cloud/cloud_prefs.h"
#include "services/cloud/signal_sender.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvoren {

// One message handler. Handlers are compared by identity, so keep the pointer to remove it.
using SignalHandler = std::shared_ptr<const std::function<void(const QJsonObject&)>>;

inline SignalHandler makeSignalHandler(std::function<void(const QJsonObject&)> fn) {
  return std::make_shared<const std::function<void(const QJsonObject&)>>(std::move(fn));
}

// The signalling WebSocket, to the cloud relay or to a host's LAN server: connects, keeps a
// cloud connection alive (ping every 15 s), notices a dead one (watchdog every 10 s, 45 s of
// silence) and hands every incoming JSON object to the registered handlers.
//
// Every connect and disconnect starts a new generation; timers, socket callbacks and drop
// reports of an older generation do nothing, so onDropped is never called for a connection
// the owner closed, nor from inside connect(). Destroying the client while one of its calls is
// awaited ends that call with ObjectDestroyedError.
class SignalClient final : public SignalSender {
 public:
  static constexpr quint16 kLanPort = 48200;

  SignalClient(AppConfig config, CloudPrefs& prefs, Clock& clock = systemClock(), quint16 lanPort = kLanPort);
  ~SignalClient() override;
  SignalClient(const SignalClient&) = delete;
  SignalClient& operator=(const SignalClient&) = delete;

  // Cloud connection as "agent" or "viewer"; deviceId is sent for the agent only. Completes as
  // soon as the socket is opening (an unreachable service shows up later as a drop). Fails
  // with "not_logged_in" when no token is stored.
  Task<> connect(QString role, std::optional<QString> deviceId = {});
  // Direct connection to a host's LAN server. Completes after the handshake; fails with the
  // LAN failure wording when that has not succeeded within 3 seconds, or when a disconnect or
  // another connect overtook the handshake.
  Task<> connectLan(QString address);
  // Closes at the owner's request; no drop is reported.
  Task<> disconnect();

  // One text frame holding the message as a JSON object. Nothing happens without a channel;
  // a failed write is not reported (the watchdog notices a dead cloud connection).
  void send(const QVariantMap& message) override;
  void sendMessage(const QJsonObject& message);
  // The payload's fields plus "type".
  void send(const QString& type, const QJsonObject& payload = {});

  void addHandler(const SignalHandler& handler);
  void removeHandler(const SignalHandler& handler);
  void setOnDropped(std::function<void()> onDropped) { _onDropped = std::move(onDropped); }

  bool isConnected() const { return static_cast<bool>(_channel); }
  quint64 generation() const { return _generation; }

  // wsBase + "/ws?token=…&role=…[&deviceId=…]", values percent-encoded.
  static QString cloudUrl(const QString& wsBase, const QString& token, const QString& role,
                          const std::optional<QString>& deviceId);

  static constexpr Ms kPingInterval{15000};
  static constexpr Ms kWatchdogInterval{10000};
  static constexpr qint64 kSilenceLimitMs = 45000;
  static constexpr Ms kLanHandshakeLimit{3000};
  // Frames kept while the cloud socket is still opening: a session's first burst (ready,
  // candidates) is a few dozen at most.
  static constexpr size_t kMaxFramesBeforeOpen = 256;

 private:
  Task<> _connect(QString role, std::optional<QString> deviceId);
  Task<> _connectLan(QString address);
  Task<> _disconnect();
  void _subscribe(quint64 generation);
  void _cancelSubscription();
  void _onFrame(quint64 generation, const QString& text);
  void _forceDrop(quint64 generation);
  void _handleDrop(quint64 generation);
  void _stopTimers();
  void _flushFramesBeforeOpen(quint64 generation);

  AppConfig _config;
  CloudPrefs& _prefs;
  Clock& _clock;
  quint16 _lanPort;

  WebSocketPtr _channel;
  std::vector<QMetaObject::Connection> _subscription;
  std::vector<QString> _framesBeforeOpen;
  std::vector<SignalHandler> _handlers;
  Timer _pingTimer;
  Timer _watchdogTimer;
  std::optional<qint64> _lastSeenMs;
  bool _closed = false;
  quint64 _generation = 0;
  std::function<void()> _onDropped;
  // Set while the socket is being opened: Qt reports some failures from inside open().
  bool _opening = false;
  // Receiver of the socket connections; destroyed first so no slot runs during teardown.
  std::unique_ptr<QObject> _ctx;
  TaskScope _tasks;  // last: the frames of this client's calls end before its members
};

}  // namespace halvoren
