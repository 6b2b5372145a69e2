/*
 * Opens a QWebSocket as an awaitable task with a handshake limit. The socket's signals and a timer
 * report to one Completer that the coroutine waits on: success hands the socket to the caller,
 * while failure throws and releases it through WebSocketDeleter.
 */
#include "core/async/web_socket_open.h"

#include "core/async/async_errors.h"
#include "core/async/completer.h"

namespace halvoren {

void WebSocketDeleter::operator()(QWebSocket* s) const {
  if (s->state() != QAbstractSocket::UnconnectedState) s->abort();
  s->deleteLater();
}

Task<WebSocketPtr> openWebSocket(QNetworkRequest request, Ms handshakeLimit, Clock& clock) {
  // Declared before ctx and so destroyed after it: on a throw or a cancelled task, the handlers
  // are disconnected before the deleter calls abort().
  WebSocketPtr socket(new QWebSocket);
  QWebSocket* s = socket.get();
  // Receiver of the handshake connections; dropping it hands the socket over clean.
  auto ctx = std::make_unique<QObject>();
  Completer<> opened;
  bool timedOut = false;
  QObject::connect(s, &QWebSocket::connected, ctx.get(), [opened]() mutable { opened.complete(); });
  QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ctx.get(),
                   [s, opened](QAbstractSocket::SocketError) mutable {
                     opened.failWith(WebSocketOpenError(s->errorString().toStdString()));
                   });
  QObject::connect(s, &QWebSocket::disconnected, ctx.get(), [s, opened]() mutable {
    const QString why = s->errorString();
    opened.failWith(WebSocketOpenError(why.isEmpty() ? "closed during handshake" : why.toStdString()));
  });
  Timer limit = clock.after(handshakeLimit, [s, &timedOut, opened]() mutable {
    timedOut = true;
    // Recorded ahead of abort(), which can emit disconnected and so reach the handler above.
    opened.failWith(TimeoutError("websocket_handshake_timeout"));
    s->abort();
  });
  s->open(request);
  co_await opened.wait();
  limit.cancel();
  // From here the caller owns the socket and its signals.
  ctx.reset();
  co_return socket;
}

}  // namespace halvoren
