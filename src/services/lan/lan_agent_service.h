#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"
#include "services/lan/lan_guess_limiter.h"
#include "services/lan/lan_link.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUdpSocket>
#include <QVariantMap>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace halvoren {

// The signalling server could not listen; LAN direct mode stays off until the next start.
struct LanServerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct LanAgentPorts {
  quint16 signal = 48200;
  quint16 discovery = 48201;
};

// LAN direct mode on the host: answers discovery queries and runs the WebSocket signalling
// server that viewers on the same network connect to without the cloud.
//
// The seam to the agent host is small: it sets the message callback (every signal message of
// the accepted viewer, plus the "session.accepted" and "session.ended" this server makes up),
// and sends its own messages back with sendToViewers. Only the accepted viewer connection
// takes part in a session: it alone receives the agent host's messages and may send to it.
// Other connections may ping, hang up, and present a password in "session.viewer_ready",
// whose answer goes to them alone. Wrong passwords are limited per source address.
class LanAgentService {
 public:
  using MessageCallback = std::function<void(const QJsonObject&)>;

  using Ports = LanAgentPorts;

  explicit LanAgentService(Clock& clock = systemClock(), Ports ports = {}, LanLinkSource links = lanLinks,
                           LanGuessPolicy guessPolicy = {});
  ~LanAgentService();
  LanAgentService(const LanAgentService&) = delete;
  LanAgentService& operator=(const LanAgentService&) = delete;

  // Stores the four values (replacing earlier ones), then starts the server if none runs and
  // the discovery responder if none runs. LanServerError when the server cannot listen; the
  // responder failing to bind is not an error.
  Task<> start(QString code, QString deviceId, QString name, QString password);
  // Ends discovery, the server and every viewer connection; forgets the session.
  Task<> stop();

  // The agent host's message to the accepted viewer, when it belongs to that viewer's
  // session; nothing otherwise.
  void sendToViewers(const QJsonObject& message);
  // A message of the host as the viewer receives it.
  static QJsonObject asViewerSees(const QJsonObject& message);
  void sendToViewers(const QVariantMap& message);
  // The next "session.viewer_ready" is checked against this password.
  void updatePassword(QString password);
  void setMessageCallback(MessageCallback callback) { _callback = std::move(callback); }

  bool isServing() const { return _server != nullptr; }
  bool isDiscoverable() const { return _discovery != nullptr; }
  // The ports actually bound (0 while not bound); differ from the requested ones only when a
  // test asked for ephemeral ports.
  quint16 signalPort() const;
  quint16 discoveryPort() const;
  std::optional<QString> currentSessionId() const { return _sessionId; }
  int viewerCount() const { return static_cast<int>(_viewers.size()); }

  static constexpr qint64 kMaxFrameBytes = 1 << 20;
  // A viewer needs one connection; a few more cover a reconnect racing the old one's end.
  static constexpr int kMaxConnectionsPerAddress = 4;

 private:
  struct Viewer {
    // A child of _ctx, so the service's end deletes it.
    QWebSocket* socket = nullptr;
    QString address;
  };

  bool _startServer();
  void _startDiscovery();
  void _onNewConnections();
  void _onDatagrams();
  void _onFrame(quint64 id, const QString& text);
  void _onViewerReady(quint64 id, QJsonObject frame);
  void _viewerGone(quint64 id);
  // Takes a connection out of the set and ends our interest in its signals.
  QWebSocket* _detach(quint64 id);
  void _closeSocket(QWebSocket* socket);
  void _reply(quint64 id, const QJsonObject& message);
  bool _write(QWebSocket* socket, const QJsonObject& message);
  void _deliver(const QJsonObject& message);

  Clock& _clock;
  Ports _ports;
  LanLinkSource _links;
  LanGuessLimiter _guesses;

  QString _code;
  QString _deviceId;
  QString _name;
  QString _password;

  std::unique_ptr<QWebSocketServer> _server;
  std::unique_ptr<QUdpSocket> _discovery;
  std::map<quint64, Viewer> _viewers;
  quint64 _nextViewerId = 0;
  std::optional<quint64> _active;
  std::optional<QString> _sessionId;
  MessageCallback _callback;
  std::vector<Timer> _closing;
  // Receiver of every socket connection; destroyed first so no slot runs during teardown.
  std::unique_ptr<QObject> _ctx;
};

}  // namespace halvoren
