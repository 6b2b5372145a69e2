/*
 * Runs one upgraded socket on its network thread: the handshake, one read that re-arms itself, and
 * a queue drained by one write at a time. Whatever concerns the hub crosses to the service's
 * thread through the mailbox, where the shared ticket holds events back until adoption has settled
 * the connection's id. Pending socket operations hold a shared_ptr to the connection, so start()
 * needs an object already owned by one, and the object outlives its last handler. Failures end in
 * drop(), while closeWith() lets the queue drain and tries a proper close first.
 */
#include "ws_connection.h"

#include "cloud_service.h"
#include "json_input.h"
#include "ws_signal_link.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include <QDebug>

namespace halvoren::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// A close handshake the peer does not finish within this is cut short.
constexpr auto kCloseGrace = std::chrono::seconds(2);
// Larger read buffers are given back after the message that needed them.
constexpr std::size_t kKeptBufferBytes = 4096;
}  // namespace

WsConnection::WsConnection(IoWorker& worker, tcp::socket socket, NetContext ctx, SignalIdentity who,
                           std::unique_ptr<ConnectionSlot> slot)
    : _worker(worker),
      _ws(std::move(socket)),
      _ctx(std::move(ctx)),
      _who(std::move(who)),
      _slot(std::move(slot)) {}

WsConnection::~WsConnection() {
  _worker.remove(this);
}

void WsConnection::start(beast::http::request<beast::http::string_body> request, beast::flat_buffer buffer) {
  _worker.add(shared_from_this());
  _buffer = std::move(buffer);
  // Signalling frames are small and latency-bound: no compression, no Nagle delay.
  websocket::permessage_deflate pmd;
  pmd.server_enable = false;
  pmd.client_enable = false;
  _ws.set_option(pmd);
  _ws.read_message_max(kMaxBodyBytes);
  _ws.auto_fragment(false);
  boost::system::error_code ignored;
  _ws.next_layer().set_option(tcp::no_delay(true), ignored);
  // Set before the accept begins, so that sweep() can time a handshake the peer never completes.
  _handshaking = true;
  _handshakeSince = std::chrono::steady_clock::now();
  _ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    self->_handshaking = false;
    if (ec) {
      self->drop();
      return;
    }
    self->adopt();
    self->read();
  });
}

void WsConnection::adopt() {
  // The upgrade check read the database; only a sign-in revoked since (the handshake in
  // between) is left to catch, and the relay remembers those for a while.
  std::weak_ptr<WsConnection> weak = weak_from_this();
  auto executor = _ws.get_executor();
  CloudService* service = _ctx.service;
  // The job runs on the service's thread, so it captures copies and a weak pointer instead of
  // `this`: it touches no member and does not keep a closed connection alive.
  _ctx.mailbox->post([service, who = _who, ticket = _ticket, weak, executor] {
    // From here on events are no longer held back. After a refusal the id stays 0, so the early
    // events are discarded and report() discards later ones.
    ticket->checking = false;
    const auto early = std::move(ticket->early);
    ticket->early.clear();
    if (!service->hub().revokedLately(who.tokenDigest)) {
      // The id is stored before the replay because the early events are called with it, in the
      // order they were reported.
      ticket->id = service->hub().adopt(std::make_unique<WsSignalLink>(weak, executor), who);
      for (const auto& event : early) event(ticket->id);
      return;
    }
    // closeWith() works on members that belong to the connection's thread, so the refusal is
    // posted back there.
    asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->closeWith(close_code::refused, "unauthorized");
    });
  });
}

void WsConnection::report(std::function<void(quint64)> event) {
  if (_hubDone) return;
  _ctx.mailbox->post([ticket = _ticket, event = std::move(event)] {
    if (ticket->checking) {
      ticket->early.push_back(event);
    } else if (ticket->id != 0) {
      event(ticket->id);
    }
  });
}

void WsConnection::read() {
  _ws.async_read(_buffer,
                 [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void WsConnection::onRead(beast::error_code ec) {
  if (ec) {
    // Closed by the peer, cut off, or too large a message: a disconnect as far as the hub
    // is concerned.
    CloudService* service = _ctx.service;
    report([service](quint64 id) { service->hub().onClosed(id); });
    // Set after the report, which it would otherwise suppress, and before drop(), which would
    // otherwise report the close a second time.
    _hubDone = true;
    drop();
    return;
  }
  CloudService* service = _ctx.service;
  if (_ws.got_text()) {
    const auto data = _buffer.cdata();
    QString text = QString::fromUtf8(static_cast<const char*>(data.data()), qsizetype(data.size()));
    report([service, text = std::move(text)](quint64 id) { service->hub().onText(id, text); });
  } else {
    report([service](quint64 id) { service->hub().onBinary(id); });
  }
  // The text was copied out above, since the posted event runs later on another thread, so the
  // buffer can be emptied for the next message.
  _buffer.consume(_buffer.size());
  if (_buffer.capacity() > kKeptBufferBytes) _buffer.shrink_to_fit();
  read();
}

void WsConnection::enqueue(std::string text) {
  if (_dropped || _closeWanted) return;
  // The text being written still counts until its write ends. With 262,000 bytes waiting, a text
  // of 144 just fits the 262,144 limit and one of 145 drops the connection.
  if (_queuedBytes + text.size() > kMaxQueuedBytes) {
    qDebug().noquote() << "[ws] closing a connection that does not read (" << _queuedBytes
                       << "bytes waiting)";
    drop();
    return;
  }
  _queuedBytes += text.size();
  _queue.push_back(std::move(text));
  writeNext();
}

void WsConnection::closeWith(int code, std::string reason) {
  _hubDone = true;
  if (_dropped || _closeWanted) return;
  _closeWanted = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
  _closingSince = std::chrono::steady_clock::now();
  writeNext();
}

// `_writing` keeps a second async_write from starting, which Beast forbids; the write's handler
// calls back here for the next text. The close goes out only once the queue is empty, so texts
// accepted before closeWith() precede it.
void WsConnection::writeNext() {
  if (_writing || _dropped) return;
  if (!_queue.empty()) {
    _writing = true;
    _ws.text(true);
    // The buffer only refers to the front string, which must stay in place until the handler runs;
    // push_back() on a deque does not move it.
    _ws.async_write(asio::buffer(_queue.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->_writing = false;
                      // drop() has already set `_queuedBytes` to 0, so subtracting the size here
                      // would wrap the unsigned count.
                      if (self->_dropped) {
                        self->_queue.clear();
                        return;
                      }
                      self->_queuedBytes -= self->_queue.front().size();
                      self->_queue.pop_front();
                      if (ec) {
                        self->drop();
                        return;
                      }
                      self->writeNext();
                    });
    return;
  }
  if (_closeWanted && !_closeSent) {
    _closeSent = true;
    _writing = true;
    _ws.async_close(*_closeWanted, [self = shared_from_this()](beast::error_code ec) {
      self->_writing = false;
      // The pending read ends once the peer answers the close; a peer that does not is cut
      // off by the sweep.
      if (ec) self->drop();
    });
  }
}

void WsConnection::drop() {
  if (_dropped) return;
  _dropped = true;
  if (!_hubDone) {
    CloudService* service = _ctx.service;
    report([service](quint64 id) { service->hub().onClosed(id); });
    _hubDone = true;
  }
  // The message being written stays until its write has finished failing.
  _queue.erase(_writing && !_queue.empty() ? _queue.begin() + 1 : _queue.begin(), _queue.end());
  _queuedBytes = 0;
  boost::system::error_code ignored;
  // Closing the socket makes the pending operations finish with an error, and their handlers then
  // release the connection.
  beast::get_lowest_layer(_ws).shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(_ws).close(ignored);
}

void WsConnection::sweep(SteadyTime now) {
  if (_dropped) return;
  if (_handshaking && now - _handshakeSince > _ctx.handshakeTimeout) drop();
  // The grace runs from closeWith(), not from the sending of the close frame, so a backlog that
  // takes longer than two seconds to write is cut off too.
  if (_closeWanted && now - _closingSince > kCloseGrace) drop();
}

// Ends at once, without a close frame and without the texts still queued; shutdown() lets those go
// out first.
void WsConnection::evict() {
  drop();
}

void WsConnection::shutdown() {
  closeWith(close_code::goingAway, "server_stopping");
}

}  // namespace halvoren::cloud
