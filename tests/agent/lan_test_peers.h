#pragma once

#include "services/lan/lan_agent_service.h"
#include "services/lan/lan_link.h"
#include "support/event_pump.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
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
