#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace halvoren::test {

// A bare TCP server on 127.0.0.1 that answers every request with the bytes a test chooses
// (nothing at all for a server that never answers), and keeps what it received.
class RawHttpServer : public QObject {
 public:
  // answer(request bytes) → raw response bytes; an empty answer sends nothing.
  explicit RawHttpServer(std::function<QByteArray(const QByteArray&)> answer = {});
  static QByteArray response(int status, const QByteArray& body,
                             const QByteArray& contentType = "application/json");

  QUrl url(const QString& path = QStringLiteral("/")) const;
  quint16 port() const { return _server.serverPort(); }

  int connections = 0;
  int disconnects = 0;
  QList<QByteArray> requests;

 private:
  QTcpServer _server;
  std::function<QByteArray(const QByteArray&)> _answer;
};

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort();

}  // namespace halvoren::test
