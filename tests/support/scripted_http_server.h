#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>

namespace halvoren::test {

// One request as the scripted server received it. Header names are lower-cased.
struct ScriptedRequest {
  QByteArray method;
  QString path;
  QUrlQuery query;
  QHash<QByteArray, QByteArray> headers;
  QByteArray body;

  QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
  QJsonObject json() const;
};

// What the scripted server answers. With `stall` set only `body` is sent of a declared
// `declaredLength`, and the connection is then held open: a download that never finishes.
struct ScriptedResponse {
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json";
  QList<QPair<QByteArray, QByteArray>> headers;
  bool stall = false;
  qint64 declaredLength = -1;
  // Real milliseconds before the answer goes out, for replies that must arrive late.
  int delayMs = 0;

  static ScriptedResponse json(const QJsonObject& object, int status = 200);
  static ScriptedResponse raw(QByteArray body, int status = 200, QByteArray contentType = "application/json");
};

// A tiny HTTP/1.1 server on 127.0.0.1 and a random port whose answers a test scripts, for
// replies a real service should never give (malformed bodies, odd statuses, stalls).
class ScriptedHttpServer : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<ScriptedResponse(const ScriptedRequest&)>;

  explicit ScriptedHttpServer(QObject* parent = nullptr);
  ~ScriptedHttpServer() override;

  bool listen();
  quint16 port() const { return _server.serverPort(); }
  QString baseUrl() const;

  // The handler answers every request; the default answers 404.
  void setHandler(Handler handler) { _handler = std::move(handler); }
  // Answers `method path` (path without query) with a fixed response; others fall to the handler.
  void route(const QByteArray& method, const QString& path, ScriptedResponse response);

  const QList<ScriptedRequest>& requests() const { return _requests; }
  int count(const QString& path) const;

  // A base URL on which nothing listens (a port that was just released).
  static QString refusedBaseUrl();

 signals:
  void requestReceived();

 private:
  void onConnection();
  void onReadable(class QTcpSocket* socket);
  void respond(QTcpSocket* socket, const ScriptedRequest& request);

  QTcpServer _server;
  Handler _handler;
  QHash<QString, ScriptedResponse> _routes;
  QList<ScriptedRequest> _requests;
  QHash<QTcpSocket*, QByteArray> _buffers;
};

}  // namespace halvoren::test
