#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"
#include "services/lan/lan_guess_limiter.h"
#include "services/lan/lan_link.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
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
// whose answer goes to them alone. Wrong passwords are limited per source address, and slowed
// down device-wide. A connection that has not given the right password within
// kUnacceptedLimit is closed, and at most kMaxUnacceptedConnections are held at once (the
// oldest goes when another arrives), so neighbours cannot take every descriptor of the host.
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
  // Connections held that have not given the password: still in their WebSocket handshake,
  // or connected without being the accepted viewer.
  int unacceptedCount() const;

  static constexpr qint64 kMaxFrameBytes = 1 << 20;
  // A viewer needs one connection; a few more cover a reconnect racing the old one's end.
  static constexpr int kMaxConnectionsPerAddress = 4;
  static constexpr int kMaxUnacceptedConnections = 16;
  static constexpr Ms kUnacceptedLimit{10000};

 private:
  struct Viewer {
    // A child of _ctx, so the service's end deletes it.
    QWebSocket* socket = nullptr;
    QString address;
    // When its TCP connection arrived; the oldest unaccepted one goes first.
    qint64 sinceMs = 0;
    // Closes it unless it is accepted first.
    Timer deadline;
    // A password check waiting out the device-wide delay.
    Timer check;
  };
  // A TCP connection whose WebSocket handshake has not finished.
  struct Handshake {
    QPointer<QTcpSocket> socket;
    QString address;
    quint16 port = 0;
    qint64 sinceMs = 0;
    Timer deadline;
  };

  bool _startServer();
  void _startDiscovery();
  void _onNewTcpConnections();
  void _onNewConnections();
  // Closes the oldest unaccepted connection or handshake while there are too many.
  void _makeRoomForOne();
  void _dropHandshake(quint64 key);
  void _checkPassword(quint64 id, QJsonObject frame, QString sessionId);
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

  // Accepts the TCP connections and hands each to _server for its handshake, so every
  // connection is counted and timed from its first moment (the server's own handshake limit
  // does not apply to connections handed to it).
  std::unique_ptr<QTcpServer> _tcp;
  std::unique_ptr<QWebSocketServer> _server;
  std::map<quint64, Handshake> _handshakes;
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
