#pragma once

#include "attempt_limiter.h"
#include "cloud_config.h"
#include "cloud_store.h"
#include "release_catalog.h"
#include "secret_tools.h"
#include "signal_hub.h"

#include "core/async/clock.h"

#include <QAbstractHttpServer>
#include <QJsonObject>
#include <QUrl>

#include <memory>
#include <optional>
#include <variant>

class QHttpServerRequest;
class QTcpSocket;

namespace halvoren::cloud {

// The whole cloud service in one object: REST API and the /ws signalling relay on one port.
// Embeddable: the executable, the tests and a "local cloud" mode all construct one of these.
// Every timer (ring, idle, brute-force back-off) runs on the clock it is given.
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
  quint16 start() { return start(_config.listenAddress, _config.listenPort); }

  const CloudConfig& config() const { return _config; }
  SignalHub& hub() { return *_hub; }
  CloudStore& store() { return *_store; }

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  struct Reply {
    int status = 200;
    QJsonObject body;
  };
  struct Caller {
    std::optional<UserRecord> user;
    std::optional<Reply> refusal;
  };

  Reply route(const QHttpServerRequest& request, const QString& path, const QString& address);
  // Who a /ws URL speaks for, or why it may not connect.
  std::variant<SignalIdentity, Reply> identify(const QUrl& url);
  bool acceptUpgrade(const QHttpServerRequest& request);
  void respond(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply);
  void onNewWebSocket();
  Caller authenticate(const QHttpServerRequest& request);
  std::optional<UserRecord> userForToken(const QString& token);
  QString issueToken(const QString& userId);
  QJsonArray iceServersFor(const QString& accountId) const;

  Reply registerAccount(const QJsonObject& body);
  Reply login(const QJsonObject& body, const QString& address);
  Reply me(const QHttpServerRequest& request);
  Reply logout(const QHttpServerRequest& request);
  Reply createDevice(const QHttpServerRequest& request, const QJsonObject& body);
  Reply listDevices(const QHttpServerRequest& request);
  Reply resetDevicePassword(const QHttpServerRequest& request, const QString& deviceId,
                            const QJsonObject& body);
  Reply startSession(const QHttpServerRequest& request, const QJsonObject& body, const QString& address);
  Reply endSession(const QHttpServerRequest& request, const QString& sessionId, const QJsonObject& body);
  Reply runtime(const QHttpServerRequest& request);
  Reply update(const QHttpServerRequest& request);

  static Reply error(int status, const QString& code);
  QJsonObject deviceJson(const DeviceRecord& d) const;

  CloudConfig _config;
  std::unique_ptr<CloudStore> _store;
  Clock& _clock;
  PasswordHasher _hasher;
  AttemptLimiter _deviceAttempts;
  AttemptLimiter _deviceAddressAttempts;
  AttemptLimiter _loginAttempts;
  AttemptLimiter _loginAddressAttempts;
  ReleaseCatalog _releases;
  std::unique_ptr<SignalHub> _hub;
  // Why the upgrade handled last was refused; read back by missingHandler, which Qt calls
  // right after a refused upgrade on the same stack.
  std::optional<Reply> _upgradeRefusal;
  Timer _housekeeping;
};

}  // namespace halvoren::cloud
