/*
 * Wires the handlers, the relay, the store and the optional Redis bus together, and turns requests
 * into answers. A REST call is routed at once and either has its reply ready or becomes a
 * coroutine in the task scope; a /ws upgrade is a coroutine that first reads facts through the
 * backing and then judges them on the service's thread. Exceptions on both paths become error
 * replies. Member order matters throughout, because later members hold references to earlier ones
 * and the destructor takes them apart in a set order.
 */
#include "cloud_service.h"

#include "postgres_cloud_store.h"
#include "redis_client.h"
#include "secret_tools.h"
#include "sqlite_cloud_store.h"
#include "thread_backing.h"

#include <QDebug>
#include <QDir>
#include <QFile>

namespace halvoren::cloud {

namespace {

// Returns null without a Redis URL, which the rest of the class reads as a single node. A
// malformed URL throws, so the service is not built at all.
std::unique_ptr<RedisBus> openBus(const CloudConfig& config) {
  if (config.redisUrl.isEmpty()) return nullptr;
  const RedisTarget target = parseRedisUrl(config.redisUrl);
  if (!target.error.isEmpty()) throw StoreError(target.error.toStdString());
  // A fresh suffix at every start: a node restarted within its lease is a new node to the
  // others, so they end what the old process held instead of waiting on it forever.
  const QString node = newId(config.nodeId.isEmpty() ? "node." : (config.nodeId + ".").toUtf8().constData());
  // Widened before multiplying so that a large lease cannot overflow an int; 10 seconds becomes
  // 10000 ms.
  return std::make_unique<RedisBus>(target, node, Ms(qint64(config.leaseSeconds) * 1000));
}

// Requests read the database and charge Redis on these threads (each with its own
// connections), and wait this long at most for an answer.
constexpr int kBackingThreads = 4;
constexpr Ms kBackingAnswerWithin{5000};

}  // namespace

// Overload and outage share status 503 and differ only in the code. The exception's own text never
// reaches the client; the callers log it.
ApiReply replyForFailure(const std::exception& e) {
  if (dynamic_cast<const StoreUnavailable*>(&e)) return apiError(503, "service_unavailable");
  if (dynamic_cast<const BackingBusy*>(&e)) return apiError(503, "server_busy");
  return apiError(500, "internal_error");
}

// Members are built in the order the header declares them, so the initialisers read _config, not
// the parameter moved into it. The relay's callback uses _ctx, which is built after the relay: it
// may run only once construction has passed that point.
CloudService::CloudService(CloudConfig config, std::unique_ptr<CloudStore> store, Clock& clock,
                           JobRunner hashRunner, int maxHashJobsInFlight)
    : _config(std::move(config)),
      _store(std::move(store)),
      _clock(clock),
      _hashing(PasswordHasher(_config.hashOps, _config.hashMemKib), maxHashJobsInFlight,
               std::move(hashRunner)),
      _tokens(*_store, clock, _config.tokenTtlDays),
      _limits(_config, clock),
      _bus(openBus(_config)),
      _backing(openBacking()),
      _hub(std::make_unique<SignalHub>(
          SignalTimeouts{Ms(qint64(_config.ringTimeoutSeconds) * 1000),
                         Ms(qint64(_config.connectTimeoutSeconds) * 1000),
                         Ms(qint64(_config.idleTimeoutSeconds) * 1000)},
          clock, [this](const QString& account) { return _ctx.iceServersFor(account); })),
      _ctx{_config, clock, _hashing, *_backing, *_hub},
      _auth(_ctx),
      _devices(_ctx),
      _sessions(_ctx),
      _site(_config.releasesFile),
      _router(_auth, _devices, _sessions, _site) {
  // Connected only now that both ends exist. The handlers dereference _hub, so the destructor
  // clears them before the relay goes.
  if (_bus) {
    _hub->attachBus(_bus.get());
    _bus->setReceiver([this](const QJsonObject& message) { _hub->onBusMessage(message); });
    _bus->setNodeDownHandler([this](const QString& node) { _hub->onNodeDown(node); });
  }
  const auto cleanUp = [this] {
    // Goes through the backing so that, with a networked store, the deletion does not block the
    // service's thread.
    _backing->post([](Backing& b) { b.tokens.deleteExpired(); });
    _limits.prune();
  };
  // Runs once at start, so tokens that expired while the service was down do not wait ten minutes
  // for the first tick.
  cleanUp();
  _housekeeping = _clock.every(Ms(10 * 60 * 1000), cleanUp);
}

// Called from the constructor's initialiser list, so it may use only members declared before
// _backing. Either URL alone is enough to choose the threaded form.
std::unique_ptr<BackingCalls> CloudService::openBacking() {
  // A single node keeps everything in this process: nothing to wait for on the network.
  if (_config.databaseUrl.isEmpty() && _config.redisUrl.isEmpty()) {
    return std::make_unique<BackingCalls>(Backing{*_store, _tokens, _limits});
  }
  // Each thread gets connections of its own; the threads are joined before the service's
  // members they refer to go.
  const CloudConfig& config = _config;
  // These are references to members, so the closure below stays valid after this function returns
  // and its captures reach the members themselves.
  Clock& clock = _clock;
  AttemptLimits& shared = _limits;
  return std::make_unique<BackingCalls>(
      kBackingThreads, kBackingAnswerWithin, clock,
      [&config, &clock, &shared] {
        // Stays null when only a database URL is set.
        std::unique_ptr<RedisClient> redis;
        if (!config.redisUrl.isEmpty()) {
          redis = std::make_unique<RedisClient>(parseRedisUrl(config.redisUrl), /*connectNow=*/false);
        }
        return std::make_unique<ThreadBacking>(openStore(config), std::move(redis), shared, config, clock);
      },
      _mailbox);
}

CloudService::~CloudService() {
  // Answers still waiting for a password check or a database read are dropped before what
  // they would touch.
  _mailbox->close();
  // The order matters: with the mailbox closed no answer can come in, then the backing threads
  // finish, then the waiting coroutines are cancelled. The housekeeping callback uses _backing, so
  // its timer must not fire after this reset; the cancel below sees to that.
  _backing.reset();
  _tasks.cancelAll();
  _housekeeping.cancel();
  if (_bus) {
    _bus->setReceiver({});
    _bus->setNodeDownHandler({});
  }
  _hub.reset();
}

// A PostgreSQL URL that cannot be parsed throws instead of falling back to SQLite, so a typing
// mistake cannot start the service on a different database.
std::unique_ptr<CloudStore> CloudService::openStore(const CloudConfig& config) {
  if (config.databaseUrl.isEmpty()) return openSqlite(config);
  const PostgresTarget target = parsePostgresUrl(config.databaseUrl);
  if (!target.error.isEmpty()) throw StoreError(target.error.toStdString());
  return std::make_unique<PostgresCloudStore>(target);
}

std::unique_ptr<CloudStore> CloudService::openSqlite(const CloudConfig& config) {
  // mkpath() also succeeds when the directory already exists, so this fails only if it can be
  // neither found nor made.
  if (!QDir().mkpath(config.dataDir)) {
    throw StoreError(QStringLiteral("cannot create data directory %1").arg(config.dataDir).toStdString());
  }
  // The database holds password verifiers and token digests: keep it private to the user.
  QFile::setPermissions(config.dataDir,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return std::make_unique<SqliteCloudStore>(QDir(config.dataDir).filePath("halvoren-cloud.sqlite"));
}

void CloudService::handle(const ApiRequest& request, std::function<void(const ApiReply&)> answer) {
  // The router yields either a finished reply or a task still to be awaited. This catch covers
  // what is thrown while routing; failures inside a task surface in answerLater().
  ApiOutcome outcome = apiError(500, "internal_error");
  try {
    outcome = _router.route(request);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[cloud] request failed:" << e.what();
    outcome = replyForFailure(e);
  }
  if (ApiReply* reply = std::get_if<ApiReply>(&outcome)) {
    answer(*reply);
    return;
  }
  // The scope owns the coroutine, so destroying the service cancels it and its answer is never
  // sent.
  spawn(_tasks, answerLater(std::get<Task<ApiReply>>(std::move(outcome)), std::move(answer)), "answer");
}

Task<> CloudService::answerLater(Task<ApiReply> work, std::function<void(const ApiReply&)> answer) {
  ApiReply reply;
  try {
    reply = co_await std::move(work);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[cloud] request failed:" << e.what();
    reply = replyForFailure(e);
  }
  // Called outside the try, so an exception from the callback itself cannot lead to a second
  // answer.
  answer(reply);
}

// Static, and limited to the store it is given, because it may run on a backing thread. Facts left
// empty by an early return are read by decide() as a refusal.
CloudService::IdentityFacts CloudService::lookUp(CloudStore& store, const QString& token, const QString& role,
                                                 const QString& deviceId) {
  IdentityFacts f;
  // Absent or oversized tokens cost no database read.
  if (token.isEmpty() || token.size() > 256) return f;
  f.token = store.tokenByDigest(tokenDigest(token));
  if (!f.token) return f;
  f.user = store.userById(f.token->userId);
  // Viewers need no device. An agent with a missing or overlong id gets none either, which
  // decide() answers with "device_not_owned".
  if (f.user && role == "agent" && !deviceId.isEmpty() && deviceId.size() <= 64)
    f.device = store.deviceById(deviceId);
  return f;
}

CloudService::Identity CloudService::decide(const IdentityFacts& f, const QString& token,
                                            const QString& role) const {
  // A token is already expired at the very millisecond of its expiry. The token is judged first,
  // so a caller without a valid one gets the same 401 whatever its role or device.
  if (!f.token || f.token->expiresAtMs <= _clock.epochMs() || !f.user) return apiError(401, "unauthorized");
  if (f.user->disabled) return apiError(403, "user_disabled");
  if (role != "agent" && role != "viewer") return apiError(400, "invalid_role");
  SignalIdentity who;
  who.userId = f.user->id;
  who.tokenDigest = tokenDigest(token);
  // The role was checked above, so anything but "agent" is "viewer" here.
  who.role = role == "agent" ? SignalRole::Agent : SignalRole::Viewer;
  if (who.role == SignalRole::Agent) {
    // An agent may only speak for a device its own account registered.
    if (!f.device || f.device->ownerId != f.user->id) return apiError(403, "device_not_owned");
    who.deviceId = f.device->id;
  }
  return who;
}

// The values are copied out of the query before returning, since the coroutine may outlive the
// caller's reference.
void CloudService::identifyAsync(const QUrlQuery& q, std::function<void(const Identity&)> done) {
  spawn(_tasks,
        identifyLater(q.queryItemValue("token", QUrl::FullyDecoded),
                      q.queryItemValue("role", QUrl::FullyDecoded),
                      q.queryItemValue("deviceId", QUrl::FullyDecoded), std::move(done)),
        "identify");
}

Task<> CloudService::identifyLater(QString token, QString role, QString deviceId,
                                   std::function<void(const Identity&)> done) {
  Identity result = apiError(500, "internal_error");
  try {
    // Captures copies because the read may happen on another thread. Only the reading goes there;
    // decide() runs after the await.
    auto readFacts = [token, role, deviceId](Backing& b) { return lookUp(b.store, token, role, deviceId); };
    const IdentityFacts facts = co_await _backing->run(std::move(readFacts));
    result = decide(facts, token, role);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[cloud] upgrade check failed:" << e.what();
    result = replyForFailure(e);
  }
  // Reached on success and failure alike, so the caller gets one result unless the task is
  // cancelled first.
  done(result);
}

}  // namespace halvoren::cloud
