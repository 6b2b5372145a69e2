/*
 * Answers the account endpoints in two stages: for registration and sign-in a plain function
 * checks the body and builds the counter keys, then a coroutine does the waiting. Database, token
 * and counter work goes to the backing as lambdas that copy what they use, because they may run on
 * a connection thread. Password hashing needs a slot reserved beforehand. Sign-in keeps a fixed
 * order: check locks, wait, reserve a slot, charge the counters, verify, then settle the counts
 * and issue a token.
 */
#include "auth_handler.h"

#include "backing_calls.h"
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

// A shape test only: one @ with something on both sides and no white space, so "a@b" passes and
// "a@b@c" does not.
bool plausibleEmail(const QString& email) {
  static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
  return email.size() <= 254 && shape.match(email).hasMatch();
}

// Picks the fields a client may see; the password hash and the disabled mark stay out of replies.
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
  // Reserved before the coroutine starts, so when no slot is free the 503 goes out without
  // touching the database or the address count.
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) return apiError(503, "server_busy");
  UserRecord user;
  user.id = newId("usr_");
  user.email = normalised;
  user.name = name->trimmed();
  user.createdAtMs = _ctx.clock.epochMs();
  return finishRegister(std::move(*slot), std::move(user), *password, "addr:" + countedAddress(address));
}

Task<ApiReply> AuthHandler::finishRegister(HashSlot slot, UserRecord user, QString password,
                                           QString addressKey) {
  auto checkFree = [addressKey, email = user.email](Backing& b) -> std::optional<ApiReply> {
    // Every registration counts against its address, taken or not: accounts cannot be
    // minted in bulk, nor registered addresses looked up one after another.
    if (!b.limits.registerAddress.tryBegin({addressKey})) return apiError(429, "rate_limited");
    // An early look that spares the cost of a hash for a taken address; the insert below still has
    // the last word.
    if (b.store.userByEmail(email)) return apiError(409, "email_already_registered");
    return std::nullopt;
  };
  const std::optional<ApiReply> refusal = co_await _ctx.backing.run(std::move(checkFree));
  if (refusal) co_return *refusal;
  // Hashed between two backing calls rather than inside one, so no connection thread is held up by
  // it.
  user.passwordHash = co_await _ctx.hashing.hash(std::move(slot), password);
  // Checked again: another registration of the same address may have finished meanwhile.
  auto insert = [user](Backing& b) -> std::optional<QString> {
    // False from the insert ends in the same 409 as the early look, and no token is issued.
    if (!b.store.insertUser(user)) return std::nullopt;
    return b.tokens.issue(user.id);
  };
  const std::optional<QString> token = co_await _ctx.backing.run(std::move(insert));
  if (!token) co_return apiError(409, "email_already_registered");
  co_return ApiReply{200, QJsonObject{{"ok", true}, {"token", *token}, {"user", userJson(user)}}};
}

ApiOutcome AuthHandler::login(const QJsonObject& body, const QString& address) {
  const auto email = textField(body, "email");
  const auto password = textField(body, "password");
  if (!email || !password) return apiError(400, "invalid_request");
  // Registration never accepts a password this long, so it is answered like a wrong one, before a
  // counter is charged or a slot taken.
  if (password->size() > kMaxPasswordChars) return apiError(401, "invalid_credentials");
  const QString normalised = normaliseEmail(*email);
  AttemptKeys keys;
  keys.account = "acct:" + normalised;
  keys.address = "addr:" + countedAddress(address);
  // Joins both keys, as in "acct:X|addr:Y", so failures from one address on one account are
  // counted apart from other callers on that account.
  keys.caller = keys.account + "|" + keys.address;
  return finishLogin(normalised, *password, std::move(keys));
}

// Makes three trips to the backing: checkLocks, begin and settle. What happens between them (the
// wait, the hash) holds no connection thread.
Task<ApiReply> AuthHandler::finishLogin(QString email, QString password, AttemptKeys keys) {
  const int freeAttempts = _ctx.config.loginAttemptsBeforeDelay;
  // Only the address that failed too often is refused; everyone else's failures on this
  // account only slow its sign-ins down.
  auto checkLocks = [keys, freeAttempts](Backing& b) -> std::optional<Ms> {
    AttemptLimits& limits = b.limits;
    if (limits.loginCaller.lockedForMs(keys.caller) > 0 ||
        limits.loginAddress.lockedForMs(keys.address) > 0) {
      return std::nullopt;
    }
    // The count from note includes this attempt. The account count is used for the delay alone and
    // does not refuse anyone here.
    return limits.slowdown(limits.login.note(keys.account), freeAttempts);
  };
  const std::optional<Ms> delay = co_await _ctx.backing.run(std::move(checkLocks));
  if (!delay) co_return apiError(429, "rate_limited");
  // The wait comes before the slot is reserved, so a slowed-down sign-in does not occupy the
  // hasher while it sleeps.
  if (*delay > Ms(0)) co_await sleepFor(*delay, _ctx.clock);
  // A shed attempt never runs, so it is never charged.
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) {
    // Takes back the note made in checkLocks. Posted rather than awaited, since the reply does not
    // depend on it.
    _ctx.backing.post([keys](Backing& b) { b.limits.login.refund(keys.account); });
    co_return apiError(503, "server_busy");
  }
  // What the second trip brings back: `refused` when a counter was locked, otherwise the account,
  // or no user when the email is unknown.
  struct Begun {
    bool refused = false;
    std::optional<UserRecord> user;
  };
  auto begin = [keys, email](Backing& b) {
    AttemptLimits& limits = b.limits;
    Begun out;
    // Charged now, before the check runs: attempts in flight side by side all count.
    if (!limits.loginCaller.tryBegin({keys.caller})) {
      limits.login.refund(keys.account);
      out.refused = true;
      return out;
    }
    if (!limits.loginAddress.tryBegin({keys.address})) {
      // The caller key was charged just above, and the account in checkLocks; both are given back
      // because this attempt ends without a password check.
      limits.loginCaller.refund(keys.caller);
      limits.login.refund(keys.account);
      out.refused = true;
      return out;
    }
    out.user = b.store.userByEmail(email);
    return out;
  };
  const Begun begun = co_await _ctx.backing.run(std::move(begin));
  if (begun.refused) co_return apiError(429, "rate_limited");
  const std::optional<UserRecord>& user = begun.user;
  if (!user) {
    // An unknown email uses up its slot and gets the same 401 as a wrong password, and its charges
    // stay in place.
    co_await _ctx.hashing.burn(std::move(*slot), password);
    co_return apiError(401, "invalid_credentials");
  }
  const bool verified = co_await _ctx.hashing.verify(std::move(*slot), user->passwordHash, password);
  if (!verified) co_return apiError(401, "invalid_credentials");
  const bool disabled = user->disabled;
  // The counts are settled before the disabled mark is looked at, so a right password clears them
  // for a disabled account too, which then gets no token.
  auto settle = [keys, userId = user->id, disabled](Backing& b) -> std::optional<QString> {
    b.limits.login.reset(keys.account);
    b.limits.loginCaller.reset(keys.caller);
    b.limits.loginAddress.refund(keys.address);
    if (disabled) return std::nullopt;
    return b.tokens.issue(userId);
  };
  const std::optional<QString> token = co_await _ctx.backing.run(std::move(settle));
  // Checked only after the password, so the answer does not reveal the account state.
  if (!token) co_return apiError(403, "user_disabled");
  co_return ApiReply{200, QJsonObject{{"ok", true}, {"token", *token}, {"user", userJson(*user)}}};
}

ApiOutcome AuthHandler::me(const ApiRequest& request) {
  return meLater(request);
}

// Without a refusal the caller's user is taken to be set and is read unchecked.
Task<ApiReply> AuthHandler::meLater(ApiRequest request) {
  const TokenAuthority::Caller c = co_await _ctx.caller(request);
  if (c.refusal) co_return *c.refusal;
  co_return ApiReply{200, QJsonObject{{"ok", true}, {"user", userJson(*c.user)}}};
}

ApiOutcome AuthHandler::logout(const ApiRequest& request) {
  return logoutLater(bearerToken(request.authorization));
}

// The digest that revoke returns is passed to the hub, which knows the token by it; an empty one
// skips that step. The reply is ok in both cases.
Task<ApiReply> AuthHandler::logoutLater(QString token) {
  auto revoke = [token](Backing& b) { return b.tokens.revoke(token); };
  const QString digest = co_await _ctx.backing.run(std::move(revoke));
  if (!digest.isEmpty()) _ctx.hub.revokeToken(digest);
  co_return ApiReply{200, QJsonObject{{"ok", true}}};
}

}  // namespace halvoren::cloud
