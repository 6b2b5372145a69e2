#pragma once

#include "cloud_config.h"
#include "cloud_service.h"
#include "cloud_store.h"

#include "core/async/clock.h"

#include <QAbstractHttpServer>
#include <QHostAddress>

#include <memory>
#include <optional>

class QHttpServerRequest;
class QTcpSocket;

namespace halvoren::cloud {

// The cloud service on a port: REST API and the /ws signalling relay on one port, carried by
// Qt's HTTP server. Everything but the transport is in CloudService.
// Embeddable: the executable, the tests and a "local cloud" mode all construct one of these.
class CloudServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  CloudServer(CloudConfig config, std::unique_ptr<CloudStore> store, Clock& clock = systemClock(),
              QObject* parent = nullptr);
  ~CloudServer() override;

  // Opens (creating and migrating) the SQLite store in config.dataDir. Throws StoreError.
  static std::unique_ptr<CloudServer> withSqlite(CloudConfig config, Clock& clock = systemClock());

  // Starts listening; returns the bound port (useful with port 0), or 0 when the address
  // cannot be bound.
  quint16 start(const QHostAddress& address, quint16 port);
  quint16 start() { return start(config().listenAddress, config().listenPort); }

  const CloudConfig& config() const { return _service.config(); }
  CloudService& service() { return _service; }
  SignalHub& hub() { return _service.hub(); }
  CloudStore& store() { return _service.store(); }

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  bool acceptUpgrade(const QHttpServerRequest& request);
  void onNewWebSocket();

  CloudService _service;
  // Why the upgrade handled last was refused; read back by missingHandler, which Qt calls
  // right after a refused upgrade on the same stack.
  std::optional<ApiReply> _upgradeRefusal;
};

}  // namespace halvoren::cloud
