#pragma once

#include "signal_link.h"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace halvoren::cloud {

class WsConnection;

// The hub's side of a WsConnection: lives on the service's thread and hands each send and
// close to the connection's own thread.
class WsSignalLink final : public SignalLink {
 public:
  WsSignalLink(std::weak_ptr<WsConnection> connection, boost::asio::any_io_executor executor)
      : _connection(std::move(connection)), _executor(std::move(executor)) {}

  void sendText(const QString& text) override;
  void close(int code, const QString& reason) override;

 private:
  std::weak_ptr<WsConnection> _connection;
  boost::asio::any_io_executor _executor;
};

}  // namespace halvoren::cloud
