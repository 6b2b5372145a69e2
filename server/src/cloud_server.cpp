#include "cloud_server.h"

#include "qt_signal_link.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

namespace halvoren::cloud {

namespace {

QByteArray headerValue(const QHttpServerRequest& request, const QByteArray& name) {
  for (const auto& [key, value] : request.headers()) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

QString methodName(QHttpServerRequest::Method m) {
  switch (m) {
    case QHttpServerRequest::Method::Get:
      return "GET";
    case QHttpServerRequest::Method::Post:
      return "POST";
    case QHttpServerRequest::Method::Put:
      return "PUT";
    case QHttpServerRequest::Method::Delete:
      return "DELETE";
    case QHttpServerRequest::Method::Head:
      return "HEAD";
    case QHttpServerRequest::Method::Options:
      return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
      return "PATCH";
    default:
      return "OTHER";
  }
}

// IPv4 peers may show up as ::ffff:a.b.c.d on a dual-stack socket; one key per address.
QString addressKey(const QHostAddress& a) {
  bool isV4 = false;
  const quint32 v4 = a.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4).toString() : a.toString();
}

void respond(QHttpServerResponder&& responder, const ApiReply& reply) {
  responder.write(QJsonDocument(reply.body).toJson(QJsonDocument::Compact), "application/json",
                  static_cast<QHttpServerResponder::StatusCode>(reply.status));
}

}  // namespace

CloudServer::CloudServer(CloudConfig config, std::unique_ptr<CloudStore> store, Clock& clock, QObject* parent)
    : QAbstractHttpServer(parent), _service(std::move(config), std::move(store), clock) {
  connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &CloudServer::onNewWebSocket);
}

CloudServer::~CloudServer() = default;

std::unique_ptr<CloudServer> CloudServer::withSqlite(CloudConfig config, Clock& clock) {
  std::unique_ptr<CloudStore> store = CloudService::openSqlite(config);
  return std::make_unique<CloudServer>(std::move(config), std::move(store), clock);
}

quint16 CloudServer::start(const QHostAddress& address, quint16 port) {
  auto* tcp = new QTcpServer(this);
  if (!tcp->listen(address, port)) {
    qDebug().noquote() << "[cloud] cannot listen on" << address.toString() << port << tcp->errorString();
    delete tcp;
    return 0;
  }
  bind(tcp);
  return tcp->serverPort();
}

bool CloudServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  QElapsedTimer took;
  took.start();
  const QString path = request.url().path();
  const QString address = addressKey(request.remoteAddress());
  const bool upgrade = headerValue(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
  // Every WebSocket upgrade is decided here: answering one with true hands the socket to the
  // WebSocket server, so no other path may ever return true for an upgrade.
  if (upgrade) {
    const bool accepted = acceptUpgrade(request);
    // Signalling frames are small and latency-bound; Nagle would hold them for the peer's
    // delayed acknowledgement.
    if (accepted) socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Never the query: it carries the bearer token.
    qDebug().noquote() << "[http]" << address << "GET" << path << (accepted ? 101 : _upgradeRefusal->status)
                       << took.elapsed() << "ms";
    return accepted;
  }
  ApiRequest call;
  call.method = methodName(request.method());
  call.path = path;
  call.query = QUrlQuery(request.url());
  call.authorization = headerValue(request, "authorization");
  if (request.method() == QHttpServerRequest::Method::Post) call.body = request.body();
  call.address = address;
  const QString line = address + " " + call.method + " " + path;
  // The answer may come later, after password work; the client may have gone by then.
  auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
  _service.handle(call, [responder, alive = QPointer(socket), line, took](const ApiReply& reply) {
    if (alive && alive->state() == QAbstractSocket::ConnectedState) respond(std::move(*responder), reply);
    qDebug().noquote() << "[http]" << line << reply.status << took.elapsed() << "ms";
  });
  return true;
}

void CloudServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Only reached for upgrades: handleRequest answers everything else itself.
  const ApiReply reply = _upgradeRefusal.value_or(apiError(404, "not_found"));
  _upgradeRefusal.reset();
  respond(makeResponder(request, socket), reply);
}

bool CloudServer::acceptUpgrade(const QHttpServerRequest& request) {
  _upgradeRefusal.reset();
  if (request.url().path() != "/ws") {
    _upgradeRefusal = apiError(404, "not_found");
    return false;
  }
  try {
    auto result = _service.identify(QUrlQuery(request.url()));
    if (auto* refusal = std::get_if<ApiReply>(&result)) _upgradeRefusal = *refusal;
  } catch (const std::exception& e) {
    qDebug().noquote() << "[cloud] upgrade check failed:" << e.what();
    _upgradeRefusal = apiError(500, "internal_error");
  }
  return !_upgradeRefusal.has_value();
}

void CloudServer::onNewWebSocket() {
  while (hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
    if (!socket) break;
    // The whole check again on the socket itself: the upgrade check and this hand-over are
    // two steps, and only this one decides what the connection may do.
    std::variant<SignalIdentity, ApiReply> result = apiError(500, "internal_error");
    try {
      if (socket->requestUrl().path() == "/ws") {
        result = _service.identify(QUrlQuery(socket->requestUrl()));
      } else {
        result = apiError(404, "not_found");
      }
    } catch (const std::exception& e) {
      qDebug().noquote() << "[cloud] upgrade check failed:" << e.what();
    }
    if (auto* who = std::get_if<SignalIdentity>(&result)) {
      auto link = std::make_unique<QtSignalLink>(std::move(socket));
      QtSignalLink& attached = *link;
      const quint64 id = hub().adopt(std::move(link), *who);
      attached.attach(hub(), id);
    } else {
      socket->close(QWebSocketProtocol::CloseCode(close_code::refused),
                    std::get<ApiReply>(result).body.value("error").toString());
      socket.release()->deleteLater();
    }
  }
}

}  // namespace halvoren::cloud
