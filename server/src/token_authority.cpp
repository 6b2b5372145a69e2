/*
 * Issues bearer tokens and resolves them back to accounts, giving the store a digest in place of
 * the token each time. Expiry is an absolute time fixed at issue, and using a token does not
 * extend it.
 */
#include "token_authority.h"

#include "secret_tools.h"

namespace halvoren::cloud {

QString bearerToken(const QByteArray& authorization) {
  if (!authorization.startsWith("Bearer ")) return {};
  return QString::fromLatin1(authorization.mid(7)).trimmed();
}

// Widened before multiplying: 30 days is 2,592,000,000 ms, more than a 32-bit int holds.
TokenAuthority::TokenAuthority(CloudStore& store, Clock& clock, int ttlDays)
    : _store(store), _clock(clock), _ttlMs(qint64(ttlDays) * 24 * 3600 * 1000) {}

std::optional<UserRecord> TokenAuthority::userForToken(const QString& token) {
  if (!plausible(token)) return std::nullopt;
  const std::optional<TokenRecord> t = _store.tokenByDigest(tokenDigest(token));
  // A token is already invalid at the exact millisecond stored; its row stays until revoke or
  // deleteExpired removes it.
  if (!t || t->expiresAtMs <= _clock.epochMs()) return std::nullopt;
  return _store.userById(t->userId);
}

TokenAuthority::Caller TokenAuthority::authenticate(const ApiRequest& request) {
  std::optional<UserRecord> user = userForToken(bearerToken(request.authorization));
  if (!user) return {std::nullopt, apiError(401, "unauthorized")};
  if (user->disabled) return {std::nullopt, apiError(403, "user_disabled")};
  return {std::move(user), std::nullopt};
}

QString TokenAuthority::issue(const QString& userId) {
  const QString token = newToken();
  _store.insertToken(TokenRecord{tokenDigest(token), userId, _clock.epochMs() + _ttlMs});
  return token;
}

QString TokenAuthority::revoke(const QString& token) {
  if (!plausible(token)) return {};
  const QString digest = tokenDigest(token);
  _store.deleteToken(digest);
  return digest;
}

void TokenAuthority::deleteExpired() {
  _store.deleteExpiredTokens(_clock.epochMs());
}

}  // namespace halvoren::cloud
