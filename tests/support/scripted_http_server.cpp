/*
 * Buffers each connection until one whole request has arrived, records it, and answers from a
 * fixed route, else the handler, else with a 404. _buffers has an entry for each open socket and
 * is what the destructor walks to close them. A request is recorded before its answer goes out,
 * and requestReceived follows respond, which for a delayed answer means before anything is
 * written.
 */
#include "support/scripted_http_server.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace halvoren::test {

QJsonObject ScriptedRequest::json() const {
  return QJsonDocument::fromJson(body).object();
}

ScriptedResponse ScriptedResponse::json(const QJsonObject& object, int status) {
  return raw(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

ScriptedResponse ScriptedResponse::raw(QByteArray body, int status, QByteArray contentType) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent) : QObject(parent) {
  connect(&_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

ScriptedHttpServer::~ScriptedHttpServer() {
  for (QTcpSocket* s : _buffers.keys()) {
    // Disconnected first, because abort would otherwise emit disconnected and run the lambda that
    // changes _buffers during teardown.
    s->disconnect(this);
    s->abort();
  }
}

bool ScriptedHttpServer::listen() {
  return _server.listen(QHostAddress::LocalHost, 0);
}

QString ScriptedHttpServer::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// The key is method, space and path, as respond builds it; a second call for the same pair
// replaces the first, and a request's query string plays no part in the match.
void ScriptedHttpServer::route(const QByteArray& method, const QString& path, ScriptedResponse response) {
  _routes.insert(QString::fromLatin1(method) + QLatin1Char(' ') + path, std::move(response));
}

int ScriptedHttpServer::count(const QString& path) const {
  int n = 0;
  for (const auto& r : _requests) n += r.path == path ? 1 : 0;
  return n;
}

QString ScriptedHttpServer::refusedBaseUrl() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  // Closed before returning, so a connection to this port finds no listener.
  probe.close();
  return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

void ScriptedHttpServer::onConnection() {
  while (QTcpSocket* socket = _server.nextPendingConnection()) {
    socket->setParent(this);
    _buffers.insert(socket, QByteArray());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      _buffers.remove(socket);
      socket->deleteLater();
    });
  }
}

void ScriptedHttpServer::onReadable(QTcpSocket* socket) {
  QByteArray& buffer = _buffers[socket];
  buffer += socket->readAll();
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) return;
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  ScriptedRequest request;
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  request.method = requestLine.value(0);
  // A dummy host makes the request target a full URL, so /a?b=1 splits into path /a and query b=1.
  const QUrl target(QStringLiteral("http://x") + QString::fromLatin1(requestLine.value(1)));
  request.path = target.path(QUrl::FullyEncoded);
  request.query = QUrlQuery(target);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
      request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
  }
  const qint64 length = request.headers.value("content-length", "0").toLongLong();
  // A headerEnd of 100 and a length of 50 need 154 bytes; until then the buffer is kept and parsed
  // again on the next read.
  if (buffer.size() - (headerEnd + 4) < length) return;
  request.body = buffer.mid(headerEnd + 4, length);
  buffer.clear();
  _requests.append(request);
  // buffer refers into _buffers and must not be used after this call, since closing the socket
  // removes its entry.
  respond(socket, request);
  emit requestReceived();
}

void ScriptedHttpServer::respond(QTcpSocket* socket, const ScriptedRequest& request) {
  const QString key = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
  ScriptedResponse response;
  if (_routes.contains(key))
    response = _routes.value(key);
  else if (_handler)
    response = _handler(request);
  else
    response = ScriptedResponse::raw("{}", 404);

  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
  head += "Content-Type: " + response.contentType + "\r\n";
  // A declared length of 100 on a 10 byte body leaves the client waiting for 90 bytes that never
  // come.
  head += "Content-Length: " +
          QByteArray::number(response.declaredLength >= 0 ? response.declaredLength : response.body.size()) +
          "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  // Holds copies of all it needs, as it may run after respond has returned; the socket may be gone
  // by then, hence the QPointer.
  auto send = [socket = QPointer<QTcpSocket>(socket), data = head + response.body, stall = response.stall] {
    if (!socket) return;
    socket->write(data);
    socket->flush();
    if (!stall) socket->disconnectFromHost();
  };
  if (response.delayMs > 0)
    QTimer::singleShot(response.delayMs, this, send);
  else
    send();
}

}  // namespace halvoren::test
