#pragma once

#include "io_worker.h"
#include "net_connection.h"
#include "net_context.h"
#include "signal_hub.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvoren::cloud {

// The relay's name for a connection, set once the hub adopts it. Read and written only on
// the service's thread. The check before adoption may finish after the connection has
// already reported something (a close, typically): that waits here, in order, for it.
struct HubTicket {
  quint64 id = 0;
  bool checking = true;
  std::vector<std::function<void(quint64)>> early;
};

// One upgraded /ws connection on a network thread: reads frames and reports them to the hub,
// and writes what the hub sends through a capped queue (a reader too slow for it is closed
// rather than buffered without bound).
class WsConnection final : public NetConnection, public std::enable_shared_from_this<WsConnection> {
 public:
  // Past this many bytes waiting to be written, the connection is dropped.
  static constexpr std::size_t kMaxQueuedBytes = 256 * 1024;

  // `who` is what the upgrade check found the connection speaks for.
  WsConnection(IoWorker& worker, boost::asio::ip::tcp::socket socket, NetContext ctx, SignalIdentity who,
               std::unique_ptr<ConnectionSlot> slot);
  ~WsConnection() override;

  void start(boost::beast::http::request<boost::beast::http::string_body> request,
             boost::beast::flat_buffer buffer);
  // From the hub, on this connection's thread.
  void enqueue(std::string text);
  void closeWith(int code, std::string reason);

  void sweep(SteadyTime now) override;
  void evict() override;
  void shutdown() override;

 private:
  void adopt();
  void read();
  void onRead(boost::beast::error_code ec);
  void writeNext();
  void drop();
  void report(std::function<void(quint64)> event);

  IoWorker& _worker;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> _ws;
  NetContext _ctx;
  SignalIdentity _who;
  std::unique_ptr<ConnectionSlot> _slot;
  boost::beast::flat_buffer _buffer;
  std::shared_ptr<HubTicket> _ticket = std::make_shared<HubTicket>();
  std::deque<std::string> _queue;
  std::size_t _queuedBytes = 0;
  bool _writing = false;
  std::optional<boost::beast::websocket::close_reason> _closeWanted;
  bool _closeSent = false;
  // The hub asked for the close (or has forgotten the connection): nothing more to report.
  bool _hubDone = false;
  bool _dropped = false;
  SteadyTime _closingSince;
  bool _handshaking = false;
  SteadyTime _handshakeSince;
};

}  // namespace halvoren::cloud
