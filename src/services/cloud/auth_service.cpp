#include "services/cloud/auth_service.h"

#include "core/http_failure.h"
#include "core/secret_store.h"
#include "services/cloud/cloud_error.h"
#include "services/cloud/cloud_reply.h"

#include <QDebug>
#include <QJsonObject>

#include <memory>

namespace halvoren {

namespace {

QString withoutOneTrailingSlash(QString base) {
  if (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

// Replies the service means as final for every base: bad input, bad credentials, conflicts and
// rate limits would only repeat on the other base.
bool isFinalFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpFailure& failure) {
    if (!failure.response) return false;
    const int status = failure.response->status;
    return status == 400 || status == 401 || status == 409 || status == 429;
  } catch (...) {
    return false;
  }
}

}  // namespace

AuthService::AuthService(AppConfig config, HalvorenClient& client, CloudPrefs& prefs, Clock& clock)
    : _config(std::move(config)), _client(client), _prefs(prefs), _clock(clock) {
  _bases.append(withoutOneTrailingSlash(_config.apiBase));
  if (_config.webBase != _bases.first()) _bases.append(_config.webBase);
}

Task<QJsonValue> AuthService::_withApiFallback(Operation operation) {
  std::exception_ptr last;
  // A named copy: g++ 12 mishandles temporaries bound by a range-for across co_await.
  const QStringList bases = _bases;
  for (const QString& base : bases) {
    std::unique_ptr<HalvorenClient> own;
    HalvorenClient* client = &_client;
    if (base != withoutOneTrailingSlash(_client.baseUrl())) {
      own = createHalvorenClient(_config, _client.tokenSource(), base, _clock);
      own->setTimeouts(_client.connectTimeout(), _client.receiveTimeout());
      client = own.get();
    }
    std::exception_ptr failure;
    try {
      co_return co_await operation(*client);
    } catch (...) {
      failure = std::current_exception();
    }
    if (isFinalFailure(failure)) std::rethrow_exception(failure);
    last = failure;
  }
  if (last) std::rethrow_exception(last);
  throw CloudError(QStringLiteral("login_failed"));
}

Task<SignInResult> AuthService::_finishSignIn(QJsonValue reply, QString defaultCode) {
  const QJsonObject obj = cloud_reply::requireObject(reply);
  cloud_reply::requireOk(obj, defaultCode);
  SignInResult result;
  const QJsonValue token = obj.value(QStringLiteral("token"));
  result.token = token.isString() ? token.toString() : QString();
  result.user = CloudUser::fromJson(obj.value(QStringLiteral("user")).toObject());
  _prefs.setToken(result.token);
  _prefs.setEmail(result.user.email);
  co_return result;
}

namespace {
// The account calls check the envelope per base, so a refused sign-in on the first base still
// tries the second one.
Task<QJsonValue> signInCall(HalvorenClient& client, QString path, QJsonObject body, QString defaultCode) {
  QJsonValue reply = co_await client.post(std::move(path), std::move(body));
  const QJsonObject obj = cloud_reply::requireObject(reply);
  cloud_reply::requireOk(obj, defaultCode);
  co_return reply;
}

// A reply that is not an object fails here, inside the fallback, so the next base is tried.
Task<QJsonValue> meCall(HalvorenClient& client) {
  QJsonValue reply = co_await client.get(QStringLiteral("/api/v1/auth/me"));
  (void)cloud_reply::requireObject(reply);
  co_return reply;
}
}  // namespace

Task<SignInResult> AuthService::login(QString email, QString password) {
  QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
  const QString code = QStringLiteral("login_failed");
  // Named, not a temporary: g++ 12 destroys non-trivial temporaries of a co_await expression twice.
  Operation operation = [body, code](HalvorenClient& client) {
    return signInCall(client, QStringLiteral("/api/v1/auth/login"), body, code);
  };
  QJsonValue reply = co_await _withApiFallback(std::move(operation));
  co_return co_await _finishSignIn(std::move(reply), code);
}

Task<SignInResult> AuthService::registerAccount(QString email, QString password,
                                                std::optional<QString> name) {
  QJsonObject body{{QStringLiteral("email"), email},
                   {QStringLiteral("password"), password},
                   {QStringLiteral("name"), name ? QJsonValue(*name) : QJsonValue(QJsonValue::Null)}};
  const QString code = QStringLiteral("register_failed");
  // Named, not a temporary: g++ 12 destroys non-trivial temporaries of a co_await expression twice.
  Operation operation = [body, code](HalvorenClient& client) {
    return signInCall(client, QStringLiteral("/api/v1/auth/register"), body, code);
  };
  QJsonValue reply = co_await _withApiFallback(std::move(operation));
  co_return co_await _finishSignIn(std::move(reply), code);
}

Task<std::optional<CloudUser>> AuthService::me() {
  std::optional<QString> token;
  try {
    token = _prefs.getToken();
  } catch (const SecretStoreUnavailable& e) {
    if (e.reason == SecretStoreUnavailable::Reason::locked) throw;
    qDebug().noquote() << "[auth] the stored token is not readable:" << e.what();
    co_return std::nullopt;
  }
  if (!token || token->isEmpty()) co_return std::nullopt;
  try {
    Operation operation = [](HalvorenClient& client) { return meCall(client); };
    const QJsonValue reply = co_await _withApiFallback(std::move(operation));
    const QJsonObject obj = cloud_reply::requireObject(reply);
    if (!cloud_reply::isOk(obj)) co_return std::nullopt;
    co_return CloudUser::fromJson(obj.value(QStringLiteral("user")).toObject());
  } catch (const std::exception& e) {
    qDebug().noquote() << "[auth] restoring the signed-in user failed:" << e.what();
  }
  co_return std::nullopt;
}

Task<std::optional<QString>> AuthService::storedEmail() {
  co_return _prefs.getEmail();
}

Task<> AuthService::logout() {
  const QString path = QStringLiteral("/api/v1/auth/logout");
  try {
    (void)co_await _client.request("POST", path, std::nullopt);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[auth] logout call failed:" << e.what();
  }
  try {
    _prefs.clearAuth();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[auth] forgetting the account failed:" << e.what();
  }
}

}  // namespace halvoren
