#pragma once

#include "api_types.h"
#include "cloud_store.h"

#include "core/async/clock.h"

#include <optional>

namespace halvoren::cloud {

// Bearer tokens: issuing, resolving to an account, and revoking. Only digests are stored.
class TokenAuthority {
 public:
  TokenAuthority(CloudStore& store, Clock& clock, int ttlDays);

  struct Caller {
    std::optional<UserRecord> user;
    std::optional<ApiReply> refusal;  // set when the call may not go on
  };
  // The signed-in, enabled account behind a request's Authorization header.
  Caller authenticate(const ApiRequest& request);
  // The account a token speaks for, while it is valid (disabled accounts included).
  std::optional<UserRecord> userForToken(const QString& token);
  QString issue(const QString& userId);
  // The digest of the revoked token, or "" when the token was not even well formed.
  QString revoke(const QString& token);
  void deleteExpired();

 private:
  static bool plausible(const QString& token) { return !token.isEmpty() && token.size() <= 256; }

  CloudStore& _store;
  Clock& _clock;
  qint64 _ttlMs;
};

}  // namespace halvoren::cloud
