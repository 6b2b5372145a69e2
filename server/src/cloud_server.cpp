/*
 * Puts the service on a port by accepting connections on the first worker's loop and dealing them
 * out in turn to all workers. Each connection gets a copy of one shared context holding the
 * mailbox, the limiter, the time-outs and the web files, and reaches the service through that
 * mailbox. start() publishes the acceptor only once it is listening. stop() closes it on its own
 * loop, says goodbye to signalling clients, waits briefly for connections to drain and then ends
 * the workers.
 */
#include "cloud_server.h"

#include "forwarded_address.h"
#include "http_connection.h"
#include "web_assets.h"

#include <boost/asio/post.hpp>

#include <QDebug>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <future>
#include <thread>

namespace halvoren::cloud {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// How long a stop waits for close frames to go out before cutting connections off.
constexpr auto kDrainLimit = std::chrono::milliseconds(1000);

// Zero and negative settings both mean one per core. The result is at least 1, which accept()
// needs for its modulo and its first worker.
int threadCount(const CloudConfig& config) {
  if (config.threads > 0) return config.threads;
  return std::max(1, QThread::idealThreadCount());
}

// Descriptors kept back from connections: the store, the bus, the hashing pool, the logs.
constexpr rlim_t kReservedDescriptors = 256;

// A descriptor limit of 1024 gives 1024 - 256 = 768 connections. Clamping before the subtraction
// keeps the unsigned value from wrapping below zero, and the upper bound keeps the result within
// an int. An unlimited or unreadable limit gives 65536.
int connectionCap(const CloudConfig& config) {
  if (config.maxConnections > 0) return config.maxConnections;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur, 2 * kReservedDescriptors, 1 << 24) -
                          kReservedDescriptors);
}

// Often enough that the shortest time-out is kept to within a quarter of itself.
std::chrono::milliseconds sweepInterval(const CloudConfig& config) {
  // Time-outs of 400 ms sweep every 100 ms; the default 10000 ms would give 2500, which is clamped
  // to 1000.
  const int shortest = std::min(config.headerTimeoutMs, config.handshakeTimeoutMs);
  return std::chrono::milliseconds(std::clamp(shortest / 4, 25, 1000));
}

}  // namespace

CloudServer::CloudServer(CloudConfig config, std::unique_ptr<CloudStore> store, Clock& clock)
    : _service(config, std::move(store), clock) {
  // The service took a copy of the config, so the parameter is still intact for the rest of this
  // body. The workers made here do not run until start().
  const int n = threadCount(config);
  for (int i = 0; i < n; ++i) _workers.push_back(std::make_unique<IoWorker>(sweepInterval(config)));
  _ctx.mailbox = std::make_shared<ServiceMailbox>(_anchor.get());
  _ctx.service = &_service;
  QStringList uncapped;
  // Proxies are kept in two forms: the plain normalised address in the context, and the form
  // addresses are counted by for the limiter, so that its exemption matches its own keys.
  for (const QString& proxy : config.trustedProxies) {
    _ctx.trustedProxies << normalisedAddress(proxy);
    uncapped << countedAddress(normalisedAddress(proxy));
  }
  _ctx.limiter =
      std::make_shared<ConnectionLimiter>(connectionCap(config), config.maxConnectionsPerAddress, uncapped);
  _ctx.headerTimeout = std::chrono::milliseconds(config.headerTimeoutMs);
  _ctx.handshakeTimeout = std::chrono::milliseconds(config.handshakeTimeoutMs);
  if (config.webViewer) _ctx.web = std::make_shared<const WebAssets>(embeddedWebFiles());
  qDebug().noquote() << "[cloud] web viewer:"
                     << (_ctx.web ? QString::number(_ctx.web->fileCount()) + " file(s) at /"
                                  : QStringLiteral("off"));
}

CloudServer::~CloudServer() {
  // The network threads must end first, since they post into the mailbox. The timer and acceptor
  // go before the workers because both are built on the first worker's loop.
  stop();
  _ctx.mailbox->close();
  // Work already queued for the service is dropped with its target.
  _anchor.reset();
  _acceptRetry.reset();
  _acceptor.reset();
}

std::unique_ptr<CloudServer> CloudServer::withSqlite(CloudConfig config, Clock& clock) {
  // Opened in a statement of its own because the next one moves the config away, and argument
  // evaluation order is not fixed.
  std::unique_ptr<CloudStore> store = CloudService::openSqlite(config);
  return std::make_unique<CloudServer>(std::move(config), std::move(store), clock);
}

std::unique_ptr<CloudServer> CloudServer::open(CloudConfig config, Clock& clock) {
  std::unique_ptr<CloudStore> store = CloudService::openStore(config);
  return std::make_unique<CloudServer>(std::move(config), std::move(store), clock);
}

quint16 CloudServer::start(const QHostAddress& address, quint16 port) {
  if (_running || _workers.empty()) return 0;
  boost::system::error_code ec;
  const asio::ip::address bindTo = asio::ip::make_address(address.toString().toStdString(), ec);
  if (ec) {
    qDebug().noquote() << "[cloud] cannot listen on" << address.toString() << port << ec.message().c_str();
    return 0;
  }
  // Held locally until every step has worked, so a failed start leaves the server unchanged. Each
  // step runs only if the one before it succeeded, so the error logged is the first one.
  auto acceptor = std::make_unique<tcp::acceptor>(_workers[0]->io());
  const tcp::endpoint endpoint(bindTo, port);
  acceptor->open(endpoint.protocol(), ec);
  // Lets a restarted server bind while connections of its predecessor still linger in TIME_WAIT.
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    qDebug().noquote() << "[cloud] cannot listen on" << address.toString() << port << ec.message().c_str();
    return 0;
  }
  // Read back from the socket because port 0 lets the system choose.
  const quint16 bound = acceptor->local_endpoint().port();
  _acceptor = std::move(acceptor);
  _acceptRetry = std::make_unique<asio::steady_timer>(_workers[0]->io());
  for (auto& w : _workers) w->start();
  _running = true;
  // Posted rather than called, so that the acceptor, the retry timer and the worker index are used
  // on the first worker's loop while the server runs.
  asio::post(_workers[0]->io(), [this] { accept(); });
  qDebug().noquote() << "[cloud] network threads:" << _workers.size() << "| connections at most"
                     << _ctx.limiter->maxTotal() << "in all," << config().maxConnectionsPerAddress
                     << "per address";
  return bound;
}

// Keeps one accept pending and re-arms itself after each result. With three workers, connections
// go to 0, 1, 2, then 0 again. The new socket belongs to the target's loop, although this handler
// runs on the acceptor's.
void CloudServer::accept() {
  IoWorker& target = *_workers[_nextWorker];
  _nextWorker = (_nextWorker + 1) % _workers.size();
  _acceptor->async_accept(target.io(),
                          [this, &target](const boost::system::error_code& ec, tcp::socket socket) {
                            // The is_open() check also catches a completion that was already
                            // queued when stop() closed the acceptor; returning ends the chain and
                            // drops the socket.
                            if (ec == asio::error::operation_aborted || !_acceptor->is_open()) return;
                            if (ec) {
                              // Out of descriptors, most likely: try again shortly instead of spinning.
                              qDebug().noquote() << "[cloud] accept failed:" << ec.message().c_str();
                              _acceptRetry->expires_after(std::chrono::milliseconds(50));
                              _acceptRetry->async_wait([this](const boost::system::error_code& e) {
                                // A cancelled wait arrives with an error set, so stop() also ends
                                // a pending retry.
                                if (!e) accept();
                              });
                              return;
                            }
                            boost::system::error_code ignored;
                            socket.set_option(tcp::no_delay(true), ignored);
                            // Moves the connection to the thread that will serve it before any of
                            // its code runs.
                            asio::post(target.io(), [&target, ctx = _ctx, s = std::move(socket)]() mutable {
                              std::make_shared<HttpConnection>(target, std::move(s), std::move(ctx))->start();
                            });
                            accept();
                          });
}

int CloudServer::openConnections() const {
  int n = 0;
  for (const auto& w : _workers) n += w->connectionCount();
  return n;
}

void CloudServer::stop() {
  if (!_running) return;
  _running = false;
  // No new connections from here on.
  std::promise<void> closed;
  // An acceptor must not be used from two threads at once, so its own loop closes it. Capturing
  // the promise by reference works because this call blocks until it is set; calling stop() from
  // that loop would therefore deadlock.
  asio::post(_workers[0]->io(), [this, &closed] {
    boost::system::error_code ignored;
    _acceptRetry->cancel();
    _acceptor->close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
  // Every signalling connection is told why it ends, then the rest are closed.
  hub().closeAll();
  for (auto& w : _workers) w->shutdownAll();
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  // Polls until the last connection has gone or the limit passes, so a silent peer delays the stop
  // by about a second at most.
  while (openConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& w : _workers) w->stop();
}

}  // namespace halvoren::cloud
