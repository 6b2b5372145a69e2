#pragma once

#include "services/lan/lan_agent_service.h"
#include "services/lan/lan_link.h"
#include "support/event_pump.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUrl>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace halvoren::test {

inline QJsonObject obj(const char* json) {
  return QJsonDocument::fromJson(QByteArray(json)).object();
}

inline QJsonObject viewerReady(const QString& sessionId, const QString& password) {
  QJsonObject m{{"type", "session.viewer_ready"}, {"password", password}};
  if (!sessionId.isNull()) m.insert("sessionId", sessionId);
  return m;
}

// The loopback interface alone, so no discovery datagram or group membership leaves the
// machine in tests that run outside a private network namespace.
inline QList<LanLink> loopbackLinks() {
  return {LanLink{QNetworkInterface::interfaceFromName(QStringLiteral("lo")), QHostAddress::LocalHost,
                  QHostAddress(QStringLiteral("127.255.255.255")), true}};
}

// A LAN viewer speaking the signal protocol over a plain WebSocket, keeping what it receives.
class TestViewer {
 public:
  TestViewer() {
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
      received.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
  }

  bool open(const QString& host, quint16 port) {
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(host);
    url.setPort(port);
    socket.open(url);
    return pumpUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || closed; }) &&
           !closed;
  }
  void send(const QJsonObject& m) { socket.sendTextMessage(QString::fromUtf8(QJsonDocument(m).toJson())); }

  int count(const QString& type) const {
    int n = 0;
    for (const auto& m : received) n += m.value("type").toString() == type ? 1 : 0;
    return n;
  }
  bool waitFor(const QString& type, int n = 1) {
    return pumpUntil([&] { return count(type) >= n || closed; }) && count(type) >= n;
  }
  // A ping answered means the server has handled every frame sent before it and written
  // everything it meant to write to this connection before the pong.
  bool sync() {
    const int pongs = count("pong");
    send(QJsonObject{{"type", "ping"}});
    return waitFor("pong", pongs + 1);
  }
  QJsonObject last(const QString& type) const {
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      if (it->value("type").toString() == type) return *it;
    }
    return {};
  }
  void close() {
    socket.close();
    pumpUntil([this] { return closed; });
  }

  QWebSocket socket;
  std::vector<QJsonObject> received;
  bool closed = false;
};

// A LAN client on a plain TCP socket from a chosen loopback address (127.0.0.2, ...), so one
// test can be many neighbours. It may stop before the WebSocket handshake or after it; its
// frames are written by hand.
class RawLanClient {
 public:
  RawLanClient() {
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
      buffer += socket.readAll();
      parse();
    });
  }

  bool open(const QString& source, quint16 port, bool handshake) {
    if (!socket.bind(QHostAddress(source), 0)) return false;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!pumpUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || closed(); }) ||
        closed())
      return false;
    if (!handshake) return true;
    socket.write(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return pumpUntil([this] { return upgraded || closed(); }) && upgraded;
  }
  // One masked text frame, as every client must send.
  void send(const QJsonObject& m) {
    const QByteArray payload = QJsonDocument(m).toJson(QJsonDocument::Compact);
    QByteArray frame;
    frame.append(char(0x81));
    if (payload.size() < 126) {
      frame.append(char(0x80 | payload.size()));
    } else {
      frame.append(char(0x80 | 126));
      frame.append(char(payload.size() >> 8));
      frame.append(char(payload.size() & 0xff));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i) frame.append(char(payload[i] ^ mask[i % 4]));
    socket.write(frame);
  }
  int count(const QString& type) const {
    int n = 0;
    for (const auto& m : received) n += m.value("type").toString() == type ? 1 : 0;
    return n;
  }
  QJsonObject last() const { return received.empty() ? QJsonObject() : received.back(); }
  bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }

  QTcpSocket socket;
  std::vector<QJsonObject> received;
  bool upgraded = false;

 private:
  void parse() {
    if (!upgraded) {
      const qsizetype end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      upgraded = buffer.startsWith("HTTP/1.1 101");
      buffer.remove(0, end + 4);
    }
    // Server frames are unmasked; only text frames matter here.
    while (buffer.size() >= 2) {
      qsizetype length = quint8(buffer[1]) & 0x7f;
      qsizetype header = 2;
      if (length == 126) {
        if (buffer.size() < 4) return;
        length = (quint8(buffer[2]) << 8) | quint8(buffer[3]);
        header = 4;
      }
      if (buffer.size() < header + length) return;
      if ((quint8(buffer[0]) & 0x0f) == 1)
        received.push_back(QJsonDocument::fromJson(buffer.mid(header, length)).object());
      buffer.remove(0, header + length);
    }
  }

  QByteArray buffer;
};

// What the agent host would receive from the LAN service.
struct AgentInbox {
  std::vector<QJsonObject> messages;

  LanAgentService::MessageCallback callback() {
    return [this](const QJsonObject& m) { messages.push_back(m); };
  }
  int count(const QString& type) const {
    int n = 0;
    for (const auto& m : messages) n += m.value("type").toString() == type ? 1 : 0;
    return n;
  }
};

}  // namespace halvoren::test
