#include "cloud_server.h"

#include "hash_jobs.h"
#include "json_input.h"
#include "sqlite_cloud_store.h"
#include "turn_credentials.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <variant>

namespace halvoren::cloud {

namespace {

constexpr int kMaxPasswordChars = 1024;
constexpr int kMinAccountPasswordChars = 6;
constexpr int kMaxNameChars = 100;

QByteArray headerValue(const QHttpServerRequest& request, const QByteArray& name) {
  for (const auto& [key, value] : request.headers()) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

QString methodName(QHttpServerRequest::Method m) {
  switch (m) {
    case QHttpServerRequest::Method::Get:
      return "GET";
    case QHttpServerRequest::Method::Post:
      return "POST";
    case QHttpServerRequest::Method::Put:
      return "PUT";
    case QHttpServerRequest::Method::Delete:
      return "DELETE";
    case QHttpServerRequest::Method::Head:
      return "HEAD";
    case QHttpServerRequest::Method::Options:
      return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
      return "PATCH";
    default:
      return "OTHER";
  }
}

// IPv4 peers may show up as ::ffff:a.b.c.d on a dual-stack socket; one key per address.
QString addressKey(const QHostAddress& a) {
  bool isV4 = false;
  const quint32 v4 = a.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4).toString() : a.toString();
}

QString normaliseEmail(const QString& email) {
  return email.trimmed().toLower();
}

bool plausibleEmail(const QString& email) {
  static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
  return email.size() <= 254 && shape.match(email).hasMatch();
}

QJsonObject userJson(const UserRecord& u) {
  return QJsonObject{{"id", u.id}, {"email", u.email}, {"name", u.name}};
}

// Optional text field: absent or null is "", any other non-text type is a bad request.
std::optional<QString> textField(const QJsonObject& body, const char* key) {
  const QJsonValue v = body.value(QLatin1String(key));
  // Never a null QString: storage keeps "" for "not given", not NULL.
  if (v.isUndefined() || v.isNull()) return QStringLiteral("");
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

AttemptPolicy policy(int freeAttempts) {
  AttemptPolicy p;
  p.freeAttempts = freeAttempts;
  return p;
}

}  // namespace

CloudServer::CloudServer(CloudConfig config, std::unique_ptr<CloudStore> store, Clock& clock, QObject* parent)
    : QAbstractHttpServer(parent),
      _config(std::move(config)),
      _store(std::move(store)),
      _clock(clock),
      _hasher(_config.hashOps, _config.hashMemKib),
      _deviceAttempts(policy(_config.devicePasswordAttemptsPerDevice), clock),
      _deviceAddressAttempts(policy(_config.devicePasswordAttemptsPerAddress), clock),
      _loginAttempts(policy(_config.loginAttemptsPerAccount), clock),
      _loginAddressAttempts(policy(_config.loginAttemptsPerAddress), clock),
      _releases(_config.releasesFile) {
  SignalTimeouts timeouts;
  timeouts.ring = Ms(qint64(_config.ringTimeoutSeconds) * 1000);
  timeouts.connect = Ms(qint64(_config.connectTimeoutSeconds) * 1000);
  timeouts.idle = Ms(qint64(_config.idleTimeoutSeconds) * 1000);
  _hub = std::make_unique<SignalHub>(timeouts, clock,
                                     [this](const QString& account) { return iceServersFor(account); });
  connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &CloudServer::onNewWebSocket);
  _store->deleteExpiredTokens(_clock.epochMs());
  _housekeeping = _clock.every(Ms(10 * 60 * 1000), [this] {
    try {
      _store->deleteExpiredTokens(_clock.epochMs());
    } catch (const std::exception& e) {
      qDebug().noquote() << "[cloud] token clean-up failed:" << e.what();
    }
    _deviceAttempts.prune();
    _deviceAddressAttempts.prune();
    _loginAttempts.prune();
    _loginAddressAttempts.prune();
  });
}

CloudServer::~CloudServer() {
  // Answers still waiting for a password check are dropped before what they would touch.
  _tasks.cancelAll();
  _housekeeping.cancel();
  _hub.reset();
}

std::unique_ptr<CloudServer> CloudServer::withSqlite(CloudConfig config, Clock& clock) {
  if (!QDir().mkpath(config.dataDir)) {
    throw StoreError(QStringLiteral("cannot create data directory %1").arg(config.dataDir).toStdString());
  }
  // The database holds password verifiers and token digests: keep it private to the user.
  QFile::setPermissions(config.dataDir,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  auto store = std::make_unique<SqliteCloudStore>(QDir(config.dataDir).filePath("halvoren-cloud.sqlite"));
  return std::make_unique<CloudServer>(std::move(config), std::move(store), clock);
}

quint16 CloudServer::start(const QHostAddress& address, quint16 port) {
  auto* tcp = new QTcpServer(this);
  if (!tcp->listen(address, port)) {
    qDebug().noquote() << "[cloud] cannot listen on" << address.toString() << port << tcp->errorString();
    delete tcp;
    return 0;
  }
  bind(tcp);
  return tcp->serverPort();
}

QJsonArray CloudServer::iceServersFor(const QString& accountId) const {
  return buildIceServers(_config.stunUrls, _config.turnUrls, _config.turnSecret, accountId,
                         _clock.epochMs() / 1000, _config.turnTtlSeconds);
}

CloudServer::Reply CloudServer::error(int status, const QString& code) {
  return Reply{status, QJsonObject{{"ok", false}, {"error", code}}};
}

QJsonObject CloudServer::deviceJson(const DeviceRecord& d) const {
  return QJsonObject{{"id", d.id},
                     {"device_code", d.code},
                     {"name", d.name},
                     {"platform", d.platform},
                     {"online", _hub->agentOnline(d.id)},
                     {"created_at", d.createdAtMs}};
}

bool CloudServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  QElapsedTimer took;
  took.start();
  const QString path = request.url().path();
  const QString address = addressKey(request.remoteAddress());
  const bool upgrade = headerValue(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
  // Every WebSocket upgrade is decided here: answering one with true hands the socket to the
  // WebSocket server, so no other path may ever return true for an upgrade.
  if (upgrade) {
    const bool accepted = acceptUpgrade(request);
    // Signalling frames are small and latency-bound; Nagle would hold them for the peer's
    // delayed acknowledgement.
    if (accepted) socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Never the query: it carries the bearer token.
    qDebug().noquote() << "[http]" << address << "GET" << path << (accepted ? 101 : _upgradeRefusal->status)
                       << took.elapsed() << "ms";
    return accepted;
  }
  const QString line = address + " " + methodName(request.method()) + " " + path;
  Outcome outcome = error(500, "internal_error");
  try {
    outcome = route(request, path, address);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[cloud] request failed:" << e.what();
  }
  if (Reply* reply = std::get_if<Reply>(&outcome)) {
    respond(makeResponder(request, socket), *reply);
    qDebug().noquote() << "[http]" << line << reply->status << took.elapsed() << "ms";
    return true;
  }
  // Password work finishes later, off the loop; the answer goes out when it is done.
  if (_jobsInFlight >= kMaxJobsInFlight) {
    respond(makeResponder(request, socket), error(503, "server_busy"));
    qDebug().noquote() << "[http]" << line << 503 << took.elapsed() << "ms";
    return true;
  }
  spawn(_tasks,
        answerLater(std::get<Task<Reply>>(std::move(outcome)),
                    std::make_shared<QHttpServerResponder>(makeResponder(request, socket)), QPointer(socket),
                    line, took.elapsed()),
        "answer");
  return true;
}

void CloudServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Only reached for upgrades: handleRequest answers everything else itself.
  const Reply reply = _upgradeRefusal.value_or(error(404, "not_found"));
  _upgradeRefusal.reset();
  respond(makeResponder(request, socket), reply);
}

Task<> CloudServer::answerLater(Task<Reply> work, std::shared_ptr<QHttpServerResponder> responder,
                                QPointer<QTcpSocket> socket, QString line, qint64 startedMs) {
  QElapsedTimer took;
  took.start();
  ++_jobsInFlight;
  Reply reply;
  try {
    reply = co_await std::move(work);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[cloud] request failed:" << e.what();
    reply = error(500, "internal_error");
  }
  --_jobsInFlight;
  // The client may have gone while the work ran; then there is no one to answer.
  if (socket && socket->state() == QAbstractSocket::ConnectedState) respond(std::move(*responder), reply);
  qDebug().noquote() << "[http]" << line << reply.status << (startedMs + took.elapsed()) << "ms";
}

void CloudServer::respond(QHttpServerResponder&& responder, const Reply& reply) {
  responder.write(QJsonDocument(reply.body).toJson(QJsonDocument::Compact), "application/json",
                  static_cast<QHttpServerResponder::StatusCode>(reply.status));
}

std::variant<SignalIdentity, CloudServer::Reply> CloudServer::identify(const QUrl& url) {
  if (url.path() != "/ws") return error(404, "not_found");
  const QUrlQuery q(url);
  const QString token = q.queryItemValue("token", QUrl::FullyDecoded);
  const QString role = q.queryItemValue("role", QUrl::FullyDecoded);
  const QString deviceId = q.queryItemValue("deviceId", QUrl::FullyDecoded);
  const std::optional<UserRecord> user = userForToken(token);
  if (!user) return error(401, "unauthorized");
  if (user->disabled) return error(403, "user_disabled");
  if (role != "agent" && role != "viewer") return error(400, "invalid_role");
  SignalIdentity who;
  who.userId = user->id;
  who.tokenDigest = tokenDigest(token);
  who.role = role == "agent" ? SignalRole::Agent : SignalRole::Viewer;
  if (who.role == SignalRole::Agent) {
    const std::optional<DeviceRecord> device =
        deviceId.isEmpty() || deviceId.size() > 64 ? std::nullopt : _store->deviceById(deviceId);
    // An agent may only speak for a device its own account registered.
    if (!device || device->ownerId != user->id) return error(403, "device_not_owned");
    who.deviceId = device->id;
  }
  return who;
}

bool CloudServer::acceptUpgrade(const QHttpServerRequest& request) {
  _upgradeRefusal.reset();
  try {
    auto result = identify(request.url());
    if (auto* refusal = std::get_if<Reply>(&result)) _upgradeRefusal = *refusal;
  } catch (const std::exception& e) {
    qDebug().noquote() << "[cloud] upgrade check failed:" << e.what();
    _upgradeRefusal = error(500, "internal_error");
  }
  return !_upgradeRefusal.has_value();
}

void CloudServer::onNewWebSocket() {
  while (hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
    if (!socket) break;
    // The whole check again on the socket itself: the upgrade check and this hand-over are
    // two steps, and only this one decides what the connection may do.
    std::variant<SignalIdentity, Reply> result = error(500, "internal_error");
    try {
      result = identify(socket->requestUrl());
    } catch (const std::exception& e) {
      qDebug().noquote() << "[cloud] upgrade check failed:" << e.what();
    }
    if (auto* who = std::get_if<SignalIdentity>(&result)) {
      _hub->adopt(std::move(socket), *who);
    } else {
      socket->close(QWebSocketProtocol::CloseCode(4401),
                    std::get<Reply>(result).body.value("error").toString());
      socket.release()->deleteLater();
    }
  }
}

std::optional<UserRecord> CloudServer::userForToken(const QString& token) {
  if (token.isEmpty() || token.size() > 256) return std::nullopt;
  const std::optional<TokenRecord> t = _store->tokenByDigest(tokenDigest(token));
  if (!t || t->expiresAtMs <= _clock.epochMs()) return std::nullopt;
  return _store->userById(t->userId);
}

CloudServer::Caller CloudServer::authenticate(const QHttpServerRequest& request) {
  const QByteArray header = headerValue(request, "authorization");
  QString token;
  if (header.startsWith("Bearer ")) token = QString::fromLatin1(header.mid(7)).trimmed();
  std::optional<UserRecord> user = userForToken(token);
  if (!user) return {std::nullopt, error(401, "unauthorized")};
  if (user->disabled) return {std::nullopt, error(403, "user_disabled")};
  return {std::move(user), std::nullopt};
}

QString CloudServer::issueToken(const QString& userId) {
  const QString token = newToken();
  _store->insertToken(TokenRecord{tokenDigest(token), userId,
                                  _clock.epochMs() + qint64(_config.tokenTtlDays) * 24 * 3600 * 1000});
  return token;
}

CloudServer::Outcome CloudServer::route(const QHttpServerRequest& request, const QString& path,
                                        const QString& address) {
  const auto method = request.method();
  const bool get = method == QHttpServerRequest::Method::Get;
  const bool post = method == QHttpServerRequest::Method::Post;
  if (path == "/ws") return error(426, "upgrade_required");
  if (path == "/healthz") return Reply{200, QJsonObject{{"ok", true}}};
  if (!path.startsWith("/api/v1/")) return error(404, "not_found");

  // Bodies are read only on the calls that take one; each must be a JSON object.
  JsonInput body;
  if (post) {
    const QByteArray raw = request.body();
    if (raw.size() > kMaxBodyBytes) return error(413, "body_too_large");
    if (!raw.trimmed().isEmpty()) {
      body = parseJsonObject(raw);
      if (!body.ok()) return error(400, body.error);
    }
  }

  const QStringList parts = path.mid(8).split('/');  // after "/api/v1/"
  const QString first = parts.value(0);
  if (first == "auth" && parts.size() == 2) {
    const QString what = parts[1];
    if (what == "register") return post ? registerAccount(body.object) : error(405, "method_not_allowed");
    if (what == "login") return post ? login(body.object, address) : error(405, "method_not_allowed");
    if (what == "me") return get ? me(request) : error(405, "method_not_allowed");
    if (what == "logout") return post ? logout(request) : error(405, "method_not_allowed");
  } else if (first == "devices") {
    if (parts.size() == 1) {
      if (post) return createDevice(request, body.object);
      if (get) return listDevices(request);
      return error(405, "method_not_allowed");
    }
    if (parts.size() == 3 && parts[2] == "password" && !parts[1].isEmpty()) {
      return post ? resetDevicePassword(request, parts[1], body.object) : error(405, "method_not_allowed");
    }
  } else if (first == "sessions") {
    if (parts.size() == 1)
      return post ? startSession(request, body.object, address) : error(405, "method_not_allowed");
    if (parts.size() == 3 && parts[2] == "end" && !parts[1].isEmpty()) {
      return post ? endSession(request, parts[1], body.object) : error(405, "method_not_allowed");
    }
  } else if (first == "runtime" && parts.size() == 1) {
    return get ? runtime(request) : error(405, "method_not_allowed");
  } else if (path == "/api/v1/site/app/update") {
    return get ? update(request) : error(405, "method_not_allowed");
  }
  return error(404, "not_found");
}

CloudServer::Outcome CloudServer::registerAccount(const QJsonObject& body) {
  const auto email = textField(body, "email");
  const auto password = textField(body, "password");
  const auto name = textField(body, "name");
  if (!email || !password || !name) return error(400, "invalid_request");
  const QString normalised = normaliseEmail(*email);
  if (!plausibleEmail(normalised)) return error(400, "invalid_email");
  if (password->size() < kMinAccountPasswordChars || password->size() > kMaxPasswordChars) {
    return error(400, "invalid_password");
  }
  if (name->size() > kMaxNameChars) return error(400, "invalid_name");
  if (_store->userByEmail(normalised)) return error(409, "email_already_registered");
  UserRecord user;
  user.id = newId("usr_");
  user.email = normalised;
  user.name = name->trimmed();
  user.createdAtMs = _clock.epochMs();
  return finishRegister(std::move(user), *password);
}

Task<CloudServer::Reply> CloudServer::finishRegister(UserRecord user, QString password) {
  user.passwordHash = co_await hashOffLoop(_hasher, password);
  // Checked again: another registration of the same address may have finished meanwhile.
  if (!_store->insertUser(user)) co_return error(409, "email_already_registered");
  co_return Reply{200, QJsonObject{{"ok", true}, {"token", issueToken(user.id)}, {"user", userJson(user)}}};
}

CloudServer::Outcome CloudServer::login(const QJsonObject& body, const QString& address) {
  const auto email = textField(body, "email");
  const auto password = textField(body, "password");
  if (!email || !password) return error(400, "invalid_request");
  if (password->size() > kMaxPasswordChars) return error(401, "invalid_credentials");
  const QString normalised = normaliseEmail(*email);
  const QString accountKey = "acct:" + normalised;
  const QString addrKey = "addr:" + address;
  // Charged now, before the check runs: attempts in flight side by side all count.
  if (!_loginAttempts.tryBegin({accountKey})) return error(429, "rate_limited");
  if (!_loginAddressAttempts.tryBegin({addrKey})) {
    _loginAttempts.refund(accountKey);
    return error(429, "rate_limited");
  }
  return finishLogin(_store->userByEmail(normalised), *password, accountKey, addrKey);
}

Task<CloudServer::Reply> CloudServer::finishLogin(std::optional<UserRecord> user, QString password,
                                                  QString accountKey, QString addrKey) {
  if (!user) {
    co_await burnOffLoop(_hasher, password);
    co_return error(401, "invalid_credentials");
  }
  const bool verified = co_await verifyOffLoop(_hasher, user->passwordHash, password);
  if (!verified) co_return error(401, "invalid_credentials");
  _loginAttempts.reset(accountKey);
  _loginAddressAttempts.refund(addrKey);
  // Checked only after the password, so the answer does not reveal the account state.
  if (user->disabled) co_return error(403, "user_disabled");
  co_return Reply{200, QJsonObject{{"ok", true}, {"token", issueToken(user->id)}, {"user", userJson(*user)}}};
}

CloudServer::Reply CloudServer::me(const QHttpServerRequest& request) {
  const Caller c = authenticate(request);
  if (c.refusal) return *c.refusal;
  return Reply{200, QJsonObject{{"ok", true}, {"user", userJson(*c.user)}}};
}

CloudServer::Reply CloudServer::logout(const QHttpServerRequest& request) {
  const QByteArray header = headerValue(request, "authorization");
  if (header.startsWith("Bearer ")) {
    const QString token = QString::fromLatin1(header.mid(7)).trimmed();
    if (!token.isEmpty() && token.size() <= 256) {
      const QString digest = tokenDigest(token);
      _store->deleteToken(digest);
      _hub->revokeToken(digest);
    }
  }
  return Reply{200, QJsonObject{{"ok", true}}};
}

CloudServer::Outcome CloudServer::createDevice(const QHttpServerRequest& request, const QJsonObject& body) {
  const Caller c = authenticate(request);
  if (c.refusal) return *c.refusal;
  const auto name = textField(body, "name");
  const auto password = textField(body, "password");
  const auto platform = textField(body, "platform");
  if (!name || !password || !platform) return error(400, "invalid_request");
  if (password->isEmpty() || password->size() > kMaxPasswordChars) return error(400, "invalid_password");
  if (name->size() > kMaxNameChars || platform->size() > 32) return error(400, "invalid_request");
  DeviceRecord d;
  d.ownerId = c.user->id;
  d.name = name->trimmed();
  d.platform = platform->trimmed();
  d.createdAtMs = _clock.epochMs();
  return finishCreateDevice(std::move(d), *password);
}

Task<CloudServer::Reply> CloudServer::finishCreateDevice(DeviceRecord d, QString password) {
  d.passwordHash = co_await hashOffLoop(_hasher, password);
  // Codes are random, so a collision is possible but rare; a few fresh draws settle it.
  for (int attempt = 0; attempt < 16; ++attempt) {
    d.id = newId("dev_");
    d.code = newDeviceCode();
    if (_store->insertDevice(d)) co_return Reply{200, QJsonObject{{"ok", true}, {"device", deviceJson(d)}}};
  }
  co_return error(503, "device_code_exhausted");
}

CloudServer::Reply CloudServer::listDevices(const QHttpServerRequest& request) {
  const Caller c = authenticate(request);
  if (c.refusal) return *c.refusal;
  QJsonArray devices;
  for (const DeviceRecord& d : _store->devicesOf(c.user->id)) devices.append(deviceJson(d));
  return Reply{200, QJsonObject{{"ok", true}, {"devices", devices}}};
}

CloudServer::Outcome CloudServer::resetDevicePassword(const QHttpServerRequest& request,
                                                      const QString& deviceId, const QJsonObject& body) {
  const Caller c = authenticate(request);
  if (c.refusal) return *c.refusal;
  const auto password = textField(body, "password");
  if (!password) return error(400, "invalid_request");
  if (password->isEmpty() || password->size() > kMaxPasswordChars) return error(400, "invalid_password");
  const std::optional<DeviceRecord> d = _store->deviceById(deviceId);
  // Someone else's device looks exactly like a missing one.
  if (!d || d->ownerId != c.user->id) return error(404, "device_not_found");
  return finishResetDevicePassword(*d, *password);
}

Task<CloudServer::Reply> CloudServer::finishResetDevicePassword(DeviceRecord d, QString password) {
  const QString hash = co_await hashOffLoop(_hasher, password);
  if (!_store->setDevicePasswordHash(d.id, hash)) co_return error(404, "device_not_found");
  _deviceAttempts.reset("dev:" + d.id);
  co_return Reply{200, QJsonObject{{"ok", true}, {"device", deviceJson(d)}}};
}

CloudServer::Outcome CloudServer::startSession(const QHttpServerRequest& request, const QJsonObject& body,
                                               const QString& address) {
  const Caller c = authenticate(request);
  if (c.refusal) return *c.refusal;
  const auto deviceId = textField(body, "deviceId");
  const auto deviceCode = textField(body, "deviceCode");
  const auto password = textField(body, "password");
  if (!deviceId || !deviceCode || !password) return error(400, "invalid_request");
  if (deviceId->isEmpty() && deviceCode->isEmpty()) return error(400, "invalid_request");
  if (password->size() > kMaxPasswordChars) return error(403, "bad_device_password");

  const QString addrKey = "addr:" + address;
  std::optional<DeviceRecord> device;
  if (!deviceId->isEmpty() && deviceId->size() <= 64) device = _store->deviceById(*deviceId);
  QString code = *deviceCode;
  code.remove(' ');
  if (!device && !code.isEmpty() && code.size() <= 32) device = _store->deviceByCode(code);
  if (!device) {
    // Looking codes up is charged to the address too, or the registry could be walked.
    if (!_deviceAddressAttempts.tryBegin({addrKey})) return error(429, "device_password_locked");
    return error(404, "device_not_found");
  }
  const QString devKey = "dev:" + device->id;
  if (_deviceAttempts.lockedForMs(devKey) > 0 || !_deviceAddressAttempts.tryBegin({addrKey})) {
    return error(429, "device_password_locked");
  }
  if (!_deviceAttempts.tryBegin({devKey})) {
    _deviceAddressAttempts.refund(addrKey);
    return error(429, "device_password_locked");
  }
  return finishStartSession(*device, *password, c.user->id, devKey, addrKey);
}

Task<CloudServer::Reply> CloudServer::finishStartSession(DeviceRecord device, QString password,
                                                         QString viewerId, QString devKey, QString addrKey) {
  const bool verified = co_await verifyOffLoop(_hasher, device.passwordHash, password);
  if (!verified) co_return error(403, "bad_device_password");
  _deviceAttempts.reset(devKey);
  _deviceAddressAttempts.refund(addrKey);

  const SessionStart started = _hub->startSession(device.id, device.ownerId, viewerId);
  if (started.outcome == SessionStartOutcome::AgentOffline) co_return error(409, "agent_offline");
  if (started.outcome == SessionStartOutcome::DeviceBusy) co_return error(409, "device_busy");
  co_return Reply{200, QJsonObject{{"ok", true},
                                   {"session", QJsonObject{{"id", started.sessionId},
                                                           {"status", "ringing"},
                                                           {"device_id", device.id},
                                                           {"device_code", device.code}}},
                                   {"iceServers", iceServersFor(viewerId)}}};
}

CloudServer::Reply CloudServer::endSession(const QHttpServerRequest& request, const QString& sessionId,
                                           const QJsonObject& body) {
  const Caller c = authenticate(request);
  if (c.refusal) return *c.refusal;
  const QString reason = body.value("reason").toString("hangup");
  if (!_hub->endSession(sessionId, c.user->id, reason)) return error(404, "session_not_found");
  return Reply{200, QJsonObject{{"ok", true}}};
}

CloudServer::Reply CloudServer::runtime(const QHttpServerRequest& request) {
  const Caller c = authenticate(request);
  if (c.refusal) return *c.refusal;
  return Reply{200,
               QJsonObject{{"ok", true}, {"ice", QJsonObject{{"iceServers", iceServersFor(c.user->id)}}}}};
}

CloudServer::Reply CloudServer::update(const QHttpServerRequest& request) {
  const QUrlQuery q(request.url());
  const QString platform = q.queryItemValue("platform", QUrl::FullyDecoded);
  const QString current = q.queryItemValue("current", QUrl::FullyDecoded);
  const QString locale = q.queryItemValue("locale", QUrl::FullyDecoded);
  if (platform.isEmpty() || platform.size() > 32 || current.size() > 64 || locale.size() > 32) {
    return error(400, "invalid_request");
  }
  const std::optional<QJsonObject> d = _releases.describe(platform, current, locale);
  if (!d) return Reply{200, QJsonObject{{"ok", false}, {"error", "no_release"}}};
  return Reply{200, *d};
}

}  // namespace halvoren::cloud
