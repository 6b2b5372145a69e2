#pragma once

#include "cloud_config.h"
#include "cloud_service.h"
#include "cloud_store.h"
#include "io_worker.h"
#include "net_context.h"

#include "core/async/clock.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QHostAddress>
#include <QObject>

#include <memory>
#include <vector>

namespace halvoren::cloud {

// The cloud service on a port: REST API and the /ws signalling relay on one port.
// The network runs on its own threads (one event loop each, sockets spread across them);
// every piece of service state stays on the thread that constructs this object (the Qt
// loop's), and password work goes to the hashing pool. Embeddable: the executable, the tests
// and a "local cloud" mode all construct one of these.
class CloudServer {
 public:
  // threads: network threads; 0 means one per core.
  CloudServer(CloudConfig config, std::unique_ptr<CloudStore> store, Clock& clock = systemClock());
  ~CloudServer();
  CloudServer(const CloudServer&) = delete;
  CloudServer& operator=(const CloudServer&) = delete;

  // Opens (creating and migrating) the SQLite store in config.dataDir. Throws StoreError.
  static std::unique_ptr<CloudServer> withSqlite(CloudConfig config, Clock& clock = systemClock());
  // With the store the configuration names (PostgreSQL or SQLite). Throws StoreError.
  static std::unique_ptr<CloudServer> open(CloudConfig config, Clock& clock = systemClock());

  // Starts listening; returns the bound port (useful with port 0), or 0 when the address
  // cannot be bound.
  quint16 start(const QHostAddress& address, quint16 port);
  quint16 start() { return start(config().listenAddress, config().listenPort); }
  // Closes every connection (a close frame on each signalling one, waiting a bounded time for
  // them to go out) and stops the network threads. Also done on destruction.
  void stop();

  const CloudConfig& config() const { return _service.config(); }
  CloudService& service() { return _service; }
  SignalHub& hub() { return _service.hub(); }
  CloudStore& store() { return _service.store(); }
  int networkThreads() const { return static_cast<int>(_workers.size()); }
  int openConnections() const;

 private:
  void accept();

  // Before the service: its pending answers may still be posted to a worker's (stopped) loop.
  std::vector<std::unique_ptr<IoWorker>> _workers;
  CloudService _service;
  // Work from the network threads lands on this object's thread through the mailbox.
  std::unique_ptr<QObject> _anchor = std::make_unique<QObject>();
  NetContext _ctx;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> _acceptor;
  std::unique_ptr<boost::asio::steady_timer> _acceptRetry;
  std::size_t _nextWorker = 0;
  bool _running = false;
};

}  // namespace halvoren::cloud
