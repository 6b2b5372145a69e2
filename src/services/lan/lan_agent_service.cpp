#include "services/lan/lan_agent_service.h"

#include "core/protocol/message_types.h"
#include "models/json_text.h"
#include "services/lan/lan_discovery.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSet>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

#include <algorithm>
#include <utility>
#include <vector>

namespace halvoren {

namespace {

// A viewer that does not answer our close frame is cut off after this.
constexpr Ms kCloseLimit{2000};
// Datagrams handled per wake-up, so a flood cannot hold the loop.
constexpr int kDatagramsPerWake = 64;

const QString kFrom = QStringLiteral("from");
const QString kSessionId = QStringLiteral("sessionId");

// Compares in time that depends only on the lengths, never on where the texts first differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
  const qsizetype n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (qsizetype i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

QString dottedAddress(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QJsonObject rejection(const QString& sessionId, const QString& reason, const QString& error) {
  QJsonObject m;
  m.insert(QStringLiteral("type"), signal_type::rejected);
  m.insert(kSessionId, sessionId);
  m.insert(QStringLiteral("reason"), reason);
  m.insert(QStringLiteral("error"), error);
  return m;
}

}  // namespace

LanAgentService::LanAgentService(Clock& clock, Ports ports, LanLinkSource links, LanGuessPolicy guessPolicy)
    : _clock(clock),
      _ports(ports),
      _links(std::move(links)),
      _guesses(guessPolicy, clock),
      _ctx(std::make_unique<QObject>()) {}

LanAgentService::~LanAgentService() {
  _callback = nullptr;
  _closing.clear();
  // Deletes every viewer socket (they are its children) and ends all our connections.
  _ctx.reset();
  _viewers.clear();
  _handshakes.clear();
  _server.reset();
  _tcp.reset();
  _discovery.reset();
}

quint16 LanAgentService::signalPort() const {
  return _tcp ? _tcp->serverPort() : 0;
}

int LanAgentService::unacceptedCount() const {
  const auto viewers = std::count_if(_viewers.begin(), _viewers.end(),
                                     [this](const auto& v) { return !(_active == v.first); });
  return int(_handshakes.size()) + int(viewers);
}

quint16 LanAgentService::discoveryPort() const {
  return _discovery ? _discovery->localPort() : 0;
}

Task<> LanAgentService::start(QString code, QString deviceId, QString name, QString password) {
  _code = std::move(code);
  _deviceId = std::move(deviceId);
  _name = std::move(name);
  _password = std::move(password);
  if (!_server && !_startServer()) throw LanServerError("lan_server_unavailable");
  if (!_discovery) _startDiscovery();
  co_return;
}

bool LanAgentService::_startServer() {
  auto tcp = std::make_unique<QTcpServer>();
  if (!tcp->listen(QHostAddress::AnyIPv4, _ports.signal)) {
    qDebug().noquote() << "[lan] signalling server cannot listen on port" << _ports.signal << ":"
                       << tcp->errorString();
    return false;
  }
  auto server =
      std::make_unique<QWebSocketServer>(QStringLiteral("halvoren"), QWebSocketServer::NonSecureMode);
  // A web page the user opens may connect to any address it likes, and its browser says so in
  // "Origin"; viewers never send one. (Direct: the answer is read when the signal returns.)
  QObject::connect(server.get(), &QWebSocketServer::originAuthenticationRequired, _ctx.get(),
                   [](QWebSocketCorsAuthenticator* request) {
                     if (request->origin().isEmpty()) return;
                     qDebug().noquote() << "[lan] refused a browser page from" << request->origin();
                     request->setAllowed(false);
                   });
  QObject::connect(server.get(), &QWebSocketServer::newConnection, _ctx.get(),
                   [this] { _onNewConnections(); });
  QObject::connect(tcp.get(), &QTcpServer::newConnection, _ctx.get(), [this] { _onNewTcpConnections(); });
  _server = std::move(server);
  _tcp = std::move(tcp);
  qDebug() << "[lan] signalling server on port" << _tcp->serverPort();
  return true;
}

void LanAgentService::_startDiscovery() {
  auto socket = std::make_unique<QUdpSocket>();
  if (!socket->bind(QHostAddress::AnyIPv4, _ports.discovery, QUdpSocket::DontShareAddress)) {
    qDebug().noquote() << "[lan] no discovery responder:" << socket->errorString();
    return;
  }
  QSet<int> joined;
  const QList<LanLink> links = _links ? _links() : QList<LanLink>{};
  for (const LanLink& link : links) {
    if (!link.multicast || joined.contains(link.interface.index())) continue;
    joined.insert(link.interface.index());
    // A link that refuses the group still answers broadcast and unicast queries.
    socket->joinMulticastGroup(LanDiscovery::multicastGroup(), link.interface);
  }
  QObject::connect(socket.get(), &QUdpSocket::readyRead, _ctx.get(), [this] { _onDatagrams(); });
  _discovery = std::move(socket);
}

void LanAgentService::_onDatagrams() {
  if (!_discovery) return;
  for (int i = 0; i < kDatagramsPerWake && _discovery->hasPendingDatagrams(); ++i) {
    const QNetworkDatagram datagram = _discovery->receiveDatagram();
    if (!datagram.isValid() || !LanDiscovery::isQuery(datagram.data())) continue;
    // Failures to answer are ignored: the viewer simply does not hear from us.
    _discovery->writeDatagram(LanDiscovery::reply(_code, _name, signalPort()), datagram.senderAddress(),
                              datagram.senderPort());
  }
  // Whatever is left is read on the next turn of the loop.
  if (_discovery->hasPendingDatagrams()) {
    QMetaObject::invokeMethod(
        _ctx.get(), [this] { _onDatagrams(); }, Qt::QueuedConnection);
  }
}

void LanAgentService::_onNewTcpConnections() {
  if (!_tcp || !_server) return;
  while (QTcpSocket* socket = _tcp->nextPendingConnection()) {
    const QString address = dottedAddress(socket->peerAddress());
    const auto fromSameAddress =
        std::count_if(_viewers.begin(), _viewers.end(),
                      [&address](const auto& v) { return v.second.address == address; }) +
        std::count_if(_handshakes.begin(), _handshakes.end(),
                      [&address](const auto& h) { return h.second.address == address; });
    if (fromSameAddress >= kMaxConnectionsPerAddress) {
      // One neighbour must not be able to hold every descriptor of the host open.
      qDebug().noquote() << "[lan] too many connections from" << address;
      socket->abort();
      socket->deleteLater();
      continue;
    }
    _makeRoomForOne();
    const quint64 key = ++_nextViewerId;
    Handshake handshake{socket, address, socket->peerPort(), _clock.monotonicMs(), {}};
    handshake.deadline = _clock.after(kUnacceptedLimit, [this, key] {
      qDebug() << "[lan] handshake not finished in time";
      _dropHandshake(key);
    });
    // A connection that ends before its handshake is done frees its place at once.
    QObject::connect(
        socket, &QTcpSocket::disconnected, _ctx.get(), [this, key] { _dropHandshake(key); },
        Qt::QueuedConnection);
    _handshakes.emplace(key, std::move(handshake));
    _server->handleConnection(socket);
  }
}

void LanAgentService::_dropHandshake(quint64 key) {
  auto it = _handshakes.find(key);
  if (it == _handshakes.end()) return;
  QPointer<QTcpSocket> socket = it->second.socket;
  _handshakes.erase(it);
  if (!socket) return;
  QObject::disconnect(socket, nullptr, _ctx.get(), nullptr);
  // Closed first, so no signal of it can follow the deferred delete.
  socket->abort();
  socket->deleteLater();
}

void LanAgentService::_makeRoomForOne() {
  while (unacceptedCount() >= kMaxUnacceptedConnections) {
    std::optional<quint64> oldestHandshake;
    std::optional<quint64> oldestViewer;
    qint64 handshakeSince = 0;
    qint64 viewerSince = 0;
    for (const auto& [key, h] : _handshakes) {
      if (!oldestHandshake || h.sinceMs < handshakeSince) {
        oldestHandshake = key;
        handshakeSince = h.sinceMs;
      }
    }
    for (const auto& [id, v] : _viewers) {
      if (_active == id) continue;
      if (!oldestViewer || v.sinceMs < viewerSince) {
        oldestViewer = id;
        viewerSince = v.sinceMs;
      }
    }
    qDebug() << "[lan] too many connections without a password: closing the oldest";
    if (oldestHandshake && (!oldestViewer || handshakeSince <= viewerSince))
      _dropHandshake(*oldestHandshake);
    else if (oldestViewer)
      _viewerGone(*oldestViewer);
    else
      return;
  }
}

void LanAgentService::_onNewConnections() {
  if (!_server) return;
  while (QWebSocket* socket = _server->nextPendingConnection()) {
    socket->setParent(_ctx.get());
    const QString address = dottedAddress(socket->peerAddress());
    const quint16 port = socket->peerPort();
    const auto handshake = std::find_if(_handshakes.begin(), _handshakes.end(), [&](const auto& h) {
      return h.second.address == address && h.second.port == port;
    });
    if (handshake == _handshakes.end()) {
      // Its place was given to a newer connection while the handshake finished.
      _closeSocket(socket);
      continue;
    }
    const qint64 sinceMs = handshake->second.sinceMs;
    if (handshake->second.socket) QObject::disconnect(handshake->second.socket, nullptr, _ctx.get(), nullptr);
    _handshakes.erase(handshake);
    const quint64 id = ++_nextViewerId;
    socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    Viewer viewer{socket, address, sinceMs, {}, {}};
    const qint64 leftMs = std::max<qint64>(0, kUnacceptedLimit.count() - (_clock.monotonicMs() - sinceMs));
    viewer.deadline = _clock.after(Ms(leftMs), [this, id] {
      if (_active == id) return;
      qDebug() << "[lan] no password in time: connection closed";
      _viewerGone(id);
    });
    _viewers.emplace(id, std::move(viewer));
    QObject::connect(socket, &QWebSocket::textMessageReceived, _ctx.get(),
                     [this, id](const QString& text) { _onFrame(id, text); });
    // Queued, so a viewer that goes away while we write to it or close it is handled from
    // the loop and never inside our own call.
    QObject::connect(
        socket, &QWebSocket::disconnected, _ctx.get(), [this, id] { _viewerGone(id); }, Qt::QueuedConnection);
    QObject::connect(
        socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), _ctx.get(),
        [this, id](QAbstractSocket::SocketError) { _viewerGone(id); }, Qt::QueuedConnection);
    if (socket->state() != QAbstractSocket::ConnectedState) {
      QMetaObject::invokeMethod(
          _ctx.get(), [this, id] { _viewerGone(id); }, Qt::QueuedConnection);
    }
  }
}

void LanAgentService::_onFrame(quint64 id, const QString& text) {
  if (!_viewers.contains(id)) return;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return;
  QJsonObject frame = doc.object();
  const QString type = frame.value(QStringLiteral("type")).toString();

  if (type == signal_type::ping) {
    QJsonObject pong;
    pong.insert(QStringLiteral("type"), signal_type::pong);
    _reply(id, pong);
  } else if (type == signal_type::hangup) {
    _viewerGone(id);
  } else if (type == signal_type::viewerReady) {
    _onViewerReady(id, std::move(frame));
  } else if (_active == id) {
    // Only the accepted viewer speaks to the agent host; anything else from a connection
    // that has not given the password is dropped.
    frame.insert(kFrom, QStringLiteral("viewer"));
    _deliver(frame);
  }
}

void LanAgentService::_onViewerReady(quint64 id, QJsonObject frame) {
  std::optional<QString> sessionId = jsonScalarText(frame.value(kSessionId));
  if (!sessionId || sessionId->isEmpty()) sessionId = QStringLiteral("lan_session");
  const QString address = _viewers.at(id).address;

  if (_guesses.lockedForMs(address) > 0) {
    qDebug().noquote() << "[lan] password attempts from" << address << "are paused";
    _reply(id, rejection(*sessionId, QStringLiteral("device_password_locked"),
                         QStringLiteral("device_password_locked")));
    return;
  }
  // Every check waits alike, right password or not, so the wait tells nothing.
  const qint64 delayMs = _guesses.deviceDelayMs();
  if (delayMs <= 0) {
    _checkPassword(id, std::move(frame), *sessionId);
    return;
  }
  qDebug() << "[lan] many wrong passwords lately: the check waits" << delayMs << "ms";
  _viewers.at(id).check =
      _clock.after(Ms(delayMs), [this, id, frame = std::move(frame), sessionId = *sessionId]() mutable {
        if (_viewers.contains(id)) _checkPassword(id, frame, sessionId);
      });
}

void LanAgentService::_checkPassword(quint64 id, QJsonObject frame, QString sessionIdText) {
  const std::optional<QString> sessionId = sessionIdText;
  const QString address = _viewers.at(id).address;
  const QString offered =
      jsonScalarText(frame.value(QStringLiteral("password"))).value_or(QString()).trimmed();
  const QString expected = _password.trimmed();
  const bool matches = constantTimeEquals(offered.toUtf8(), expected.toUtf8());
  if (expected.isEmpty() || !matches) {
    // With no device password nobody is guessing anything, so only real guesses count.
    if (!expected.isEmpty()) _guesses.recordFailure(address);
    qDebug().noquote() << "[lan] wrong password from" << address;
    _reply(id, rejection(*sessionId, QStringLiteral("bad_password"), QStringLiteral("bad_device_password")));
    return;
  }
  _guesses.recordSuccess(address);
  _viewers.at(id).deadline.cancel();

  // One viewer at a time: the others are closed first, so their later end is not the
  // active one and produces no "session.ended".
  std::vector<quint64> others;
  for (const auto& [otherId, viewer] : _viewers) {
    if (otherId != id) others.push_back(otherId);
  }
  for (quint64 otherId : others) {
    if (_active == otherId) _active.reset();
    _closeSocket(_detach(otherId));
  }

  const bool isNew = !(_sessionId == *sessionId && _active == id);
  _active = id;
  _sessionId = *sessionId;

  QJsonObject session;
  session.insert(QStringLiteral("id"), *sessionId);
  session.insert(QStringLiteral("status"), QStringLiteral("accepted"));
  session.insert(QStringLiteral("device_id"), _deviceId);
  QJsonObject accepted;
  accepted.insert(QStringLiteral("type"), signal_type::accepted);
  accepted.insert(kSessionId, *sessionId);
  accepted.insert(QStringLiteral("deviceId"), _deviceId);
  accepted.insert(QStringLiteral("session"), session);
  accepted.insert(QStringLiteral("iceServers"), QJsonArray());
  accepted.insert(QStringLiteral("allowRelay"), false);
  _reply(id, accepted);

  if (isNew) {
    QJsonObject toAgent;
    toAgent.insert(QStringLiteral("type"), signal_type::accepted);
    toAgent.insert(kSessionId, *sessionId);
    toAgent.insert(QStringLiteral("deviceId"), _deviceId);
    toAgent.insert(QStringLiteral("iceServers"), QJsonArray());
    toAgent.insert(kFrom, QStringLiteral("lan"));
    _deliver(toAgent);
  }
  frame.insert(kFrom, QStringLiteral("viewer"));
  _deliver(frame);
}

QWebSocket* LanAgentService::_detach(quint64 id) {
  auto it = _viewers.find(id);
  if (it == _viewers.end()) return nullptr;
  QWebSocket* socket = it->second.socket;
  _viewers.erase(it);
  QObject::disconnect(socket, nullptr, _ctx.get(), nullptr);
  return socket;
}

void LanAgentService::_viewerGone(quint64 id) {
  QWebSocket* socket = _detach(id);
  if (!socket) return;
  _closeSocket(socket);
  if (_active != id) return;
  _active.reset();
  const std::optional<QString> sessionId = std::exchange(_sessionId, std::nullopt);
  if (!sessionId) return;
  QJsonObject ended;
  ended.insert(QStringLiteral("type"), signal_type::ended);
  ended.insert(kSessionId, *sessionId);
  ended.insert(QStringLiteral("reason"), QStringLiteral("hangup"));
  ended.insert(kFrom, QStringLiteral("lan"));
  _deliver(ended);
}

void LanAgentService::_closeSocket(QWebSocket* socket) {
  if (!socket) return;
  if (socket->state() == QAbstractSocket::UnconnectedState) {
    socket->deleteLater();
    return;
  }
  QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  socket->close();
  // A viewer that never confirms the close is cut off; abort() ends in disconnected above.
  std::erase_if(_closing, [](const Timer& t) { return !t.active(); });
  _closing.push_back(_clock.after(kCloseLimit, [s = QPointer<QWebSocket>(socket)] {
    if (s) s->abort();
  }));
}

void LanAgentService::_reply(quint64 id, const QJsonObject& message) {
  auto it = _viewers.find(id);
  if (it != _viewers.end()) _write(it->second.socket, message);
}

bool LanAgentService::_write(QWebSocket* socket, const QJsonObject& message) {
  if (socket->state() != QAbstractSocket::ConnectedState) return false;
  const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
  return socket->sendTextMessage(text) > 0;
}

void LanAgentService::_deliver(const QJsonObject& message) {
  // A copy: the agent host may replace its callback while handling this message.
  const MessageCallback callback = _callback;
  if (!callback) return;
  try {
    callback(message);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[lan] agent host failed on a viewer message:" << e.what();
  } catch (...) {
    qDebug() << "[lan] agent host failed on a viewer message";
  }
}

void LanAgentService::sendToViewers(const QJsonObject& message) {
  if (!_active || !_sessionId) return;
  // The agent host passes every message here, also those of a cloud session that replaced
  // the LAN one; the LAN viewer only hears its own session.
  if (jsonScalarText(message.value(kSessionId)) != _sessionId) return;
  auto it = _viewers.find(*_active);
  if (it == _viewers.end()) return;
  if (!_write(it->second.socket, asViewerSees(message))) {
    // The viewer is gone; its end reaches us from the loop as a disconnect.
    it->second.socket->abort();
  }
}

QJsonObject LanAgentService::asViewerSees(const QJsonObject& message) {
  // The host's own end of a session reaches the viewer as the cloud would pass it on: a
  // hang-up as "session.ended", a failure as "session.failed".
  const QString type = message.value(QStringLiteral("type")).toString();
  QJsonObject out = message;
  if (type == signal_type::hangup) {
    out.insert(QStringLiteral("type"), signal_type::ended);
    if (!out.contains(QStringLiteral("reason")))
      out.insert(QStringLiteral("reason"), QStringLiteral("hangup"));
  } else if (type == signal_type::fail) {
    out.insert(QStringLiteral("type"), signal_type::failed);
  }
  return out;
}

void LanAgentService::sendToViewers(const QVariantMap& message) {
  sendToViewers(QJsonObject::fromVariantMap(message));
}

void LanAgentService::updatePassword(QString password) {
  _password = std::move(password);
}

Task<> LanAgentService::stop() {
  _discovery.reset();
  // Dropping the servers also drops the connections they have not handed over yet.
  _handshakes.clear();
  if (_tcp) {
    _tcp->close();
    _tcp.reset();
  }
  if (_server) {
    _server->close();
    _server.reset();
  }
  std::vector<quint64> ids;
  for (const auto& [id, viewer] : _viewers) ids.push_back(id);
  for (quint64 id : ids) _closeSocket(_detach(id));
  _active.reset();
  _sessionId.reset();
  co_return;
}

}  // namespace halvoren
