#include "auth_handler.h"

#include "forwarded_address.h"
#include "request_fields.h"
#include "secret_tools.h"

#include "core/async/sleep.h"

#include <QRegularExpression>

namespace halvoren::cloud {

namespace {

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

}  // namespace

ApiOutcome AuthHandler::registerAccount(const QJsonObject& body, const QString& address) {
  const auto email = textField(body, "email");
  const auto password = textField(body, "password");
  const auto name = textField(body, "name");
  if (!email || !password || !name) return apiError(400, "invalid_request");
  const QString normalised = normaliseEmail(*email);
  if (!plausibleEmail(normalised)) return apiError(400, "invalid_email");
  if (password->size() < kMinAccountPasswordChars || password->size() > kMaxPasswordChars) {
    return apiError(400, "invalid_password");
  }
  if (name->size() > kMaxNameChars) return apiError(400, "invalid_name");
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) return apiError(503, "server_busy");
  // Every registration counts against its address, taken or not: accounts cannot be minted
  // in bulk, nor registered addresses looked up one after another.
  if (!_ctx.limits.registerAddress.tryBegin({"addr:" + countedAddress(address)})) {
    return apiError(429, "rate_limited");
  }
  if (_ctx.store.userByEmail(normalised)) return apiError(409, "email_already_registered");
  UserRecord user;
  user.id = newId("usr_");
  user.email = normalised;
  user.name = name->trimmed();
  user.createdAtMs = _ctx.clock.epochMs();
  return finishRegister(std::move(*slot), std::move(user), *password);
}

Task<ApiReply> AuthHandler::finishRegister(HashSlot slot, UserRecord user, QString password) {
  user.passwordHash = co_await _ctx.hashing.hash(std::move(slot), password);
  // Checked again: another registration of the same address may have finished meanwhile.
  if (!_ctx.store.insertUser(user)) co_return apiError(409, "email_already_registered");
  const QString token = _ctx.tokens.issue(user.id);
  co_return ApiReply{200, QJsonObject{{"ok", true}, {"token", token}, {"user", userJson(user)}}};
}

ApiOutcome AuthHandler::login(const QJsonObject& body, const QString& address) {
  const auto email = textField(body, "email");
  const auto password = textField(body, "password");
  if (!email || !password) return apiError(400, "invalid_request");
  if (password->size() > kMaxPasswordChars) return apiError(401, "invalid_credentials");
  const QString normalised = normaliseEmail(*email);
  AttemptLimits& limits = _ctx.limits;
  AttemptKeys keys;
  keys.account = "acct:" + normalised;
  keys.address = "addr:" + countedAddress(address);
  keys.caller = keys.account + "|" + keys.address;
  // Only the address that failed too often is refused; everyone else's failures on this
  // account only slow its sign-ins down.
  if (limits.loginCaller.lockedForMs(keys.caller) > 0 || limits.loginAddress.lockedForMs(keys.address) > 0) {
    return apiError(429, "rate_limited");
  }
  const Ms delay = limits.slowdown(limits.login.note(keys.account), _ctx.config.loginAttemptsBeforeDelay);
  return finishLogin(delay, normalised, *password, std::move(keys));
}

Task<ApiReply> AuthHandler::finishLogin(Ms delay, QString email, QString password, AttemptKeys keys) {
  AttemptLimits& limits = _ctx.limits;
  if (delay > Ms(0)) co_await sleepFor(delay, _ctx.clock);
  // A shed attempt never runs, so it is never charged.
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) {
    limits.login.refund(keys.account);
    co_return apiError(503, "server_busy");
  }
  // Charged now, before the check runs: attempts in flight side by side all count.
  if (!limits.loginCaller.tryBegin({keys.caller})) {
    limits.login.refund(keys.account);
    co_return apiError(429, "rate_limited");
  }
  if (!limits.loginAddress.tryBegin({keys.address})) {
    limits.loginCaller.refund(keys.caller);
    limits.login.refund(keys.account);
    co_return apiError(429, "rate_limited");
  }
  const std::optional<UserRecord> user = _ctx.store.userByEmail(email);
  if (!user) {
    co_await _ctx.hashing.burn(std::move(*slot), password);
    co_return apiError(401, "invalid_credentials");
  }
  const bool verified = co_await _ctx.hashing.verify(std::move(*slot), user->passwordHash, password);
  if (!verified) co_return apiError(401, "invalid_credentials");
  limits.login.reset(keys.account);
  limits.loginCaller.reset(keys.caller);
  limits.loginAddress.refund(keys.address);
  // Checked only after the password, so the answer does not reveal the account state.
  if (user->disabled) co_return apiError(403, "user_disabled");
  const QString token = _ctx.tokens.issue(user->id);
  co_return ApiReply{200, QJsonObject{{"ok", true}, {"token", token}, {"user", userJson(*user)}}};
}

ApiReply AuthHandler::me(const ApiRequest& request) {
  const TokenAuthority::Caller c = _ctx.tokens.authenticate(request);
  if (c.refusal) return *c.refusal;
  return ApiReply{200, QJsonObject{{"ok", true}, {"user", userJson(*c.user)}}};
}

ApiReply AuthHandler::logout(const ApiRequest& request) {
  const QString digest = _ctx.tokens.revoke(bearerToken(request.authorization));
  if (!digest.isEmpty()) _ctx.hub.revokeToken(digest);
  return ApiReply{200, QJsonObject{{"ok", true}}};
}

}  // namespace halvoren::cloud
