#include "http_connection.h"

#include "forwarded_address.h"
#include "web_assets.h"

#include "cloud_service.h"
#include "json_input.h"
#include "ws_connection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <QDebug>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

namespace halvoren::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A request whose headers came in time still has this long, from its start, for its body.
constexpr auto kRequestLimit = std::chrono::seconds(30);
// Bodies past the service's own limit are still read up to this, so the caller gets the
// "body_too_large" answer instead of a reset; beyond it the connection is dropped.
constexpr std::uint64_t kHardBodyLimit = std::uint64_t(kMaxBodyBytes) * 16;

// Peers whose endpoint can no longer be read all share the key "unknown".
QString addressKey(const tcp::socket& socket) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return QStringLiteral("unknown");
  return normalisedAddress(QString::fromStdString(peer.address().to_string()));
}

qint64 msSince(SteadyTime started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
      .count();
}

}  // namespace

HttpConnection::HttpConnection(IoWorker& worker, tcp::socket socket, NetContext ctx)
    : _worker(worker), _socket(std::move(socket)), _ctx(std::move(ctx)) {
  // Read from the member, since the parameter has been moved from, and kept because the endpoint
  // cannot be queried once the socket is closed.
  _address = addressKey(_socket);
}

HttpConnection::~HttpConnection() {
  _worker.remove(this);
}

void HttpConnection::start() {
  _slot = _ctx.limiter->admit(countedAddress(_address), weak_from_this(), _worker);
  if (!_slot) {
    // Every connection of this address is busy (WebSockets, requests in flight): only this
    // address is turned away, everyone else still gets in.
    close();
    return;
  }
  _worker.add(shared_from_this());
  readRequest();
}

void HttpConnection::readRequest() {
  _parser.emplace();
  _parser->body_limit(kHardBodyLimit);
  _reading = true;
  _slot->setIdle(true);
  _readSince = std::chrono::steady_clock::now();
  http::async_read(_socket, _buffer, *_parser,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
}

void HttpConnection::onRequest(beast::error_code ec) {
  _reading = false;
  _slot->setIdle(false);
  if (ec == http::error::body_limit) {
    write(apiError(413, "body_too_large"), false);
    return;
  }
  if (ec) {
    close();
    return;
  }
  Request request = _parser->release();
  _parser.reset();
  if (beast::websocket::is_upgrade(request)) {
    upgrade(std::move(request));
    return;
  }
  const bool keepAlive = request.keep_alive();
  if (answerStatic(request, keepAlive)) return;
  const SteadyTime started = std::chrono::steady_clock::now();
  const QUrl url = QUrl::fromEncoded(QByteArray(request.target().data(), qsizetype(request.target().size())));
  ApiRequest call;
  call.method =
      QString::fromLatin1(request.method_string().data(), qsizetype(request.method_string().size()));
  call.path = url.path();
  call.query = QUrlQuery(url);
  const auto auth = request[http::field::authorization];
  call.authorization = QByteArray(auth.data(), qsizetype(auth.size()));
  if (request.method() == http::verb::post) call.body = QByteArray::fromStdString(request.body());
  const auto forwarded = request["X-Forwarded-For"];
  call.address =
      forwardedAddress(_address, _ctx.trustedProxies, std::string_view(forwarded.data(), forwarded.size()));
  const QString line = call.address + " " + call.method + " " + call.path;
  // The answer comes back on this connection's thread; by then the client may be gone.
  _awaitingService = shared_from_this();
  std::weak_ptr<HttpConnection> weak = weak_from_this();
  auto executor = _socket.get_executor();
  CloudService* service = _ctx.service;
  _ctx.mailbox->post([service, call = std::move(call), weak, executor, line, keepAlive, started] {
    service->handle(call, [weak, executor, line, keepAlive, started](const ApiReply& reply) {
      qDebug().noquote() << "[http]" << line << reply.status << msSince(started) << "ms";
      asio::post(executor, [weak, reply, keepAlive] {
        if (auto self = weak.lock()) {
          self->_awaitingService.reset();
          self->write(reply, keepAlive);
        }
      });
    });
  });
}

void HttpConnection::upgrade(Request request) {
  const SteadyTime started = std::chrono::steady_clock::now();
  const QUrl url = QUrl::fromEncoded(QByteArray(request.target().data(), qsizetype(request.target().size())));
  // Never the query: it carries the bearer token.
  const QString line = _address + " GET " + url.path();
  if (url.path() != "/ws") {
    onUpgradeChecked(std::move(request), apiError(404, "not_found"), line, started);
    return;
  }
  _awaitingService = shared_from_this();
  std::weak_ptr<HttpConnection> weak = weak_from_this();
  auto executor = _socket.get_executor();
  CloudService* service = _ctx.service;
  auto shared = std::make_shared<Request>(std::move(request));
  _ctx.mailbox->post([service, query = QUrlQuery(url), weak, executor, shared, line, started] {
    service->identifyAsync(query,
                           [weak, executor, shared, line, started](const CloudService::Identity& result) {
                             asio::post(executor, [weak, shared, result, line, started] {
                               if (auto self = weak.lock()) {
                                 self->_awaitingService.reset();
                                 self->onUpgradeChecked(std::move(*shared), result, line, started);
                               }
                             });
                           });
  });
}

void HttpConnection::onUpgradeChecked(Request request, std::variant<SignalIdentity, ApiReply> checked,
                                      QString line, SteadyTime started) {
  const ApiReply* refusal = std::get_if<ApiReply>(&checked);
  qDebug().noquote() << "[http]" << line << (refusal ? refusal->status : 101) << msSince(started) << "ms";
  if (refusal) {
    write(*refusal, false);
    return;
  }
  auto ws = std::make_shared<WsConnection>(_worker, std::move(_socket), _ctx,
                                           std::get<SignalIdentity>(std::move(checked)), std::move(_slot));
  ws->start(std::move(request), std::move(_buffer));
}

void HttpConnection::write(const ApiReply& reply, bool keepAlive) {
  _response.emplace(static_cast<http::status>(reply.status), 11);
  _response->set(http::field::content_type, "application/json");
  _response->keep_alive(keepAlive);
  _response->body() = QJsonDocument(reply.body).toJson(QJsonDocument::Compact).toStdString();
  send(keepAlive);
}

bool HttpConnection::answerStatic(const Request& request, bool keepAlive) {
  if (!_ctx.web || request.method() != http::verb::get) return false;
  std::string_view target(request.target().data(), request.target().size());
  target = target.substr(0, target.find_first_of("?#"));
  const auto accept = request[http::field::accept_encoding];
  const auto etag = request[http::field::if_none_match];
  std::optional<WebAnswer> answer = _ctx.web->answer(target, std::string_view(accept.data(), accept.size()),
                                                     std::string_view(etag.data(), etag.size()));
  if (!answer) return false;
  _response.emplace(static_cast<http::status>(answer->status), 11);
  for (const auto& [name, value] : answer->headers) _response->set(name, value);
  _response->keep_alive(keepAlive);
  _response->body().assign(answer->body.data(), answer->body.size());
  send(keepAlive);
  return true;
}

void HttpConnection::send(bool keepAlive) {
  _response->prepare_payload();
  http::async_write(_socket, *_response,
                    [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                      self->_response.reset();
                      if (ec || !keepAlive) {
                        self->close();
                        return;
                      }
                      self->readRequest();
                    });
}

// Closing cancels a pending read or write, whose handler then runs with an error and may call this
// again; the ignored error codes make the repeat harmless.
void HttpConnection::close() {
  boost::system::error_code ignored;
  _socket.shutdown(tcp::socket::shutdown_send, ignored);
  _socket.close(ignored);
}

void HttpConnection::sweep(SteadyTime now) {
  if (!_reading) return;
  // Headers first, within the short limit (a silent or trickling client holds a descriptor
  // for no more than that); then the body within the longer one.
  const bool headerDone = _parser && _parser->is_header_done();
  if (now - _readSince > (headerDone ? std::chrono::milliseconds(kRequestLimit) : _ctx.headerTimeout))
    close();
}

void HttpConnection::evict() {
  close();
  _awaitingService.reset();
}

void HttpConnection::shutdown() {
  // The service is going: no answer will come for a request it still holds.
  close();
  // Comes last because this may be the final reference to the connection.
  _awaitingService.reset();
}

}  // namespace halvoren::cloud
