#pragma once

#include "attempt_limiter.h"
#include "cloud_config.h"
#include "cloud_store.h"
#include "release_catalog.h"
#include "secret_tools.h"
#include "signal_hub.h"

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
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

  // Most calls are answered at once; those that check or make a password hash finish later.
  using Outcome = std::variant<Reply, Task<Reply>>;
  Outcome route(const QHttpServerRequest& request, const QString& path, const QString& address);
  Task<> answerLater(Task<Reply> work, std::shared_ptr<QHttpServerResponder> responder,
                     QPointer<QTcpSocket> socket, QString line, qint64 startedMs);
  // Who a /ws URL speaks for, or why it may not connect.
  std::variant<SignalIdentity, Reply> identify(const QUrl& url);
  bool acceptUpgrade(const QHttpServerRequest& request);
  static void respond(QHttpServerResponder&& responder, const Reply& reply);
  void onNewWebSocket();
  Caller authenticate(const QHttpServerRequest& request);
  std::optional<UserRecord> userForToken(const QString& token);
  QString issueToken(const QString& userId);
  QJsonArray iceServersFor(const QString& accountId) const;

  Outcome registerAccount(const QJsonObject& body);
  Task<Reply> finishRegister(UserRecord user, QString password);
  Outcome login(const QJsonObject& body, const QString& address);
  Task<Reply> finishLogin(std::optional<UserRecord> user, QString password, QString accountKey,
                          QString addrKey);
  Reply me(const QHttpServerRequest& request);
  Reply logout(const QHttpServerRequest& request);
  Outcome createDevice(const QHttpServerRequest& request, const QJsonObject& body);
  Task<Reply> finishCreateDevice(DeviceRecord device, QString password);
  Reply listDevices(const QHttpServerRequest& request);
  Outcome resetDevicePassword(const QHttpServerRequest& request, const QString& deviceId,
                              const QJsonObject& body);
  Task<Reply> finishResetDevicePassword(DeviceRecord device, QString password);
  Outcome startSession(const QHttpServerRequest& request, const QJsonObject& body, const QString& address);
  Task<Reply> finishStartSession(DeviceRecord device, QString password, QString viewerId, QString devKey,
                                 QString addrKey);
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
  // Password checks waiting for the thread pool; past the cap new ones get a 503 instead of
  // an ever longer queue.
  static constexpr int kMaxJobsInFlight = 64;
  int _jobsInFlight = 0;
  // Last: destroyed first, while everything its coroutines touch still exists.
  TaskScope _tasks;
};

}  // namespace halvoren::cloud
