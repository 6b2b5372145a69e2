/*
 * Gathers each connection's bytes until a whole HTTP request is there, records it and writes back
 * what the callback returns. Replying does not close the connection, so a client may send further
 * requests on the same one.
 */
#include "support/raw_http_server.h"

#include <QTcpSocket>

namespace halvoren::test {

RawHttpServer::RawHttpServer(std::function<QByteArray(const QByteArray&)> answer)
    : _answer(std::move(answer)) {
  _server.listen(QHostAddress::LocalHost, 0);
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* s = _server.nextPendingConnection()) {
      ++connections;
      connect(s, &QTcpSocket::disconnected, this, [this] { ++disconnects; });
      auto buffer = std::make_shared<QByteArray>();
      connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
        *buffer += s->readAll();
        const int headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        int length = 0;
        // Without this header the length stays 0 and the request ends at the blank line.
        for (const QByteArray& line : buffer->left(headerEnd).split('\n'))
          if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toInt();
        // With headerEnd at 80 and a length of 20, the request is complete at 80 + 4 + 20 = 104
        // bytes.
        if (buffer->size() < headerEnd + 4 + length) return;
        const QByteArray request = buffer->left(headerEnd + 4 + length);
        buffer->remove(0, request.size());
        requests.append(request);
        const QByteArray reply = _answer ? _answer(request) : QByteArray();
        if (!reply.isEmpty()) s->write(reply);
      });
    }
  });
}

QByteArray RawHttpServer::response(int status, const QByteArray& body, const QByteArray& contentType) {
  return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QUrl RawHttpServer::url(const QString& path) const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
}

quint16 closedPort() {
  // The system picks a free port, and the probe stops listening when it is destroyed on return.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

}  // namespace halvoren::test
