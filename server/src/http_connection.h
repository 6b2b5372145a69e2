#pragma once

#include "api_types.h"
#include "io_worker.h"
#include "net_connection.h"
#include "net_context.h"
#include "signal_hub.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace halvoren::cloud {

// One HTTP/1.1 connection: reads requests one at a time, has the service answer them, and
// hands a /ws upgrade over to a WsConnection. Lives on one network thread.
class HttpConnection final : public NetConnection, public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(IoWorker& worker, boost::asio::ip::tcp::socket socket, NetContext ctx);
  ~HttpConnection() override;

  void start();
  void sweep(SteadyTime now) override;
  void evict() override;
  void shutdown() override;

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  void readRequest();
  void onRequest(boost::beast::error_code ec);
  void upgrade(Request request);
  void onUpgradeChecked(Request request, std::variant<SignalIdentity, ApiReply> checked, QString line,
                        SteadyTime started);
  void write(const ApiReply& reply, bool keepAlive);
  // A static file of the viewer, or false when the request is not for one.
  bool answerStatic(const Request& request, bool keepAlive);
  void send(bool keepAlive);
  void close();

  IoWorker& _worker;
  boost::asio::ip::tcp::socket _socket;
  NetContext _ctx;
  QString _address;
  // Its place under the connection caps; handed on to the WebSocket on an upgrade.
  std::unique_ptr<ConnectionSlot> _slot;
  boost::beast::flat_buffer _buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> _parser;
  std::optional<boost::beast::http::response<boost::beast::http::string_body>> _response;
  // Keeps the connection alive while the service works on its request (nothing else holds
  // it then); dropped when the answer arrives or the service stops.
  std::shared_ptr<HttpConnection> _awaitingService;
  // Reading (a request may be slow to come) or waiting for the service / writing.
  bool _reading = false;
  SteadyTime _readSince;
};

}  // namespace halvoren::cloud
