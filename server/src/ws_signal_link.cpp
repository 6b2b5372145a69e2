/*
 * Turns hub calls into tasks on the connection's executor. The text is copied first, and the weak
 * pointer is locked only there, so calls for a vanished connection do nothing.
 */
#include "ws_signal_link.h"

#include "ws_connection.h"

#include <boost/asio/post.hpp>

namespace halvoren::cloud {

void WsSignalLink::sendText(const QString& text) {
  boost::asio::post(_executor, [weak = _connection, bytes = text.toStdString()]() mutable {
    if (auto c = weak.lock()) c->enqueue(std::move(bytes));
  });
}

void WsSignalLink::close(int code, const QString& reason) {
  boost::asio::post(_executor, [weak = _connection, code, why = reason.toStdString()]() mutable {
    if (auto c = weak.lock()) c->closeWith(code, std::move(why));
  });
}

}  // namespace halvoren::cloud
