#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"

#include <QNetworkRequest>
#include <QWebSocket>

#include <memory>
#include <stdexcept>

namespace halvoren {

// The socket failed or closed before its handshake finished.
struct WebSocketOpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Deletes a socket safely even from inside one of its own signals.
struct WebSocketDeleter {
  void operator()(QWebSocket* s) const;
};
using WebSocketPtr = std::unique_ptr<QWebSocket, WebSocketDeleter>;

// Opens a WebSocket and resolves once it is connected. Qt 6.4 has no client handshake
// time-out, so the limit is our own timer followed by abort(): TimeoutError then.
Task<WebSocketPtr> openWebSocket(QNetworkRequest request, Ms handshakeLimit, Clock& clock = systemClock());

}  // namespace halvoren
