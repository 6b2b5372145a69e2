#pragma once

#include "api_router.h"
#include "api_types.h"
#include "attempt_limiter.h"
#include "auth_handler.h"
#include "backing_calls.h"
#include "cloud_config.h"
#include "cloud_context.h"
#include "cloud_store.h"
#include "device_handler.h"
#include "hash_jobs.h"
#include "redis_bus.h"
#include "service_mailbox.h"
#include "session_handler.h"
#include "signal_hub.h"
#include "site_handler.h"
#include "token_authority.h"

#include "core/async/clock.h"
#include "core/async/task_scope.h"

#include <functional>
#include <memory>
#include <variant>

namespace halvoren::cloud {

// What a request that failed on an exception is answered: 503 "service_unavailable" while
// the database or Redis cannot be reached, else 500 "internal_error".
ApiReply replyForFailure(const std::exception& e);

// The cloud service without its transport: the REST handlers, the signalling relay, the
// limits and the storage. A transport hands it parsed requests and upgraded connections;
// tests drive it directly on a manual clock. Every timer runs on the clock it is given.
class CloudService {
 public:
  // Password checks waiting for a worker; past the cap new ones are answered "server_busy".
  static constexpr int kMaxHashJobsInFlight = 64;

  CloudService(CloudConfig config, std::unique_ptr<CloudStore> store, Clock& clock = systemClock(),
               JobRunner hashRunner = threadPoolRunner(), int maxHashJobsInFlight = kMaxHashJobsInFlight);
  ~CloudService();

  // Opens (creating and migrating) the SQLite store in config.dataDir. Throws StoreError.
  static std::unique_ptr<CloudStore> openSqlite(const CloudConfig& config);
  // The store the configuration names: PostgreSQL for a database URL, else SQLite.
  static std::unique_ptr<CloudStore> openStore(const CloudConfig& config);

  // Answers one REST call, at once or once its password work is done. `answer` runs exactly
  // once unless the service is destroyed first. A failing store is a 500, never a crash.
  void handle(const ApiRequest& request, std::function<void(const ApiReply&)> answer);

  // Who a /ws request speaks for, or the refusal to send instead of the upgrade. The
  // database is read off the service's thread when it is on the network; `done` runs on the
  // service's thread (at once on a single node), unless the service goes first.
  using Identity = std::variant<SignalIdentity, ApiReply>;
  void identifyAsync(const QUrlQuery& query, std::function<void(const Identity&)> done);

  const CloudConfig& config() const { return _config; }
  SignalHub& hub() { return *_hub; }
  CloudStore& store() { return *_store; }
  int hashJobsInFlight() const { return _hashing.inFlight(); }
  // This node's name among several; empty on a single node.
  QString nodeId() const { return _bus ? _bus->nodeId() : QString(); }

 private:
  std::unique_ptr<BackingCalls> openBacking();
  Task<> answerLater(Task<ApiReply> work, std::function<void(const ApiReply&)> answer);
  Task<> identifyLater(QString token, QString role, QString deviceId,
                       std::function<void(const Identity&)> done);
  // What identify() reads from the database, read on whichever thread holds `store`.
  struct IdentityFacts {
    std::optional<TokenRecord> token;
    std::optional<UserRecord> user;
    std::optional<DeviceRecord> device;
  };
  static IdentityFacts lookUp(CloudStore& store, const QString& token, const QString& role,
                              const QString& deviceId);
  Identity decide(const IdentityFacts& facts, const QString& token, const QString& role) const;

  CloudConfig _config;
  std::unique_ptr<CloudStore> _store;
  Clock& _clock;
  HashWorkers _hashing;
  // The service's own sign-ins and counts, for a single node.
  TokenAuthority _tokens;
  AttemptLimits _limits;
  // Before the relay that uses it.
  std::unique_ptr<RedisBus> _bus;
  // Database and Redis replies come back through the mailbox, which is closed before
  // anything they touch goes.
  std::unique_ptr<QObject> _anchor = std::make_unique<QObject>();
  std::shared_ptr<ServiceMailbox> _mailbox = std::make_shared<ServiceMailbox>(_anchor.get());
  std::unique_ptr<BackingCalls> _backing;
  std::unique_ptr<SignalHub> _hub;
  CloudContext _ctx;
  AuthHandler _auth;
  DeviceHandler _devices;
  SessionHandler _sessions;
  SiteHandler _site;
  ApiRouter _router;
  Timer _housekeeping;
  // Last: destroyed first, while everything its coroutines touch still exists.
  TaskScope _tasks;
};

}  // namespace halvoren::cloud
