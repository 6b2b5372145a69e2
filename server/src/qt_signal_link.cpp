#include "qt_signal_link.h"

#include "json_input.h"
#include "signal_hub.h"

namespace halvoren::cloud {

QtSignalLink::QtSignalLink(std::unique_ptr<QWebSocket> socket) : _socket(socket.release()) {
  _socket->setMaxAllowedIncomingMessageSize(kMaxBodyBytes);
  _socket->setMaxAllowedIncomingFrameSize(kMaxBodyBytes);
}

QtSignalLink::~QtSignalLink() {
  QObject::disconnect(_socket, nullptr, nullptr, nullptr);
  _socket->abort();
  // Not deleted here: this may run inside one of the socket's own signals.
  _socket->deleteLater();
}

void QtSignalLink::attach(SignalHub& hub, quint64 connId) {
  QObject::connect(_socket, &QWebSocket::textMessageReceived, _socket,
                   [&hub, connId](const QString& text) { hub.onText(connId, text); });
  QObject::connect(_socket, &QWebSocket::binaryMessageReceived, _socket,
                   [&hub, connId](const QByteArray&) { hub.onBinary(connId); });
  QObject::connect(_socket, &QWebSocket::disconnected, _socket, [&hub, connId] { hub.onClosed(connId); });
}

void QtSignalLink::sendText(const QString& text) {
  _socket->sendTextMessage(text);
}

void QtSignalLink::close(int code, const QString& reason) {
  QObject::disconnect(_socket, nullptr, nullptr, nullptr);
  if (_socket->state() == QAbstractSocket::ConnectedState) {
    _socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    _socket->flush();
  }
}

}  // namespace halvoren::cloud
