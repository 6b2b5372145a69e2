/*
 * Declares the account calls: those that hash a password return an ApiOutcome and may finish
 * later, while the token calls reply at once.
 */
#pragma once

#include "api_types.h"
#include "cloud_context.h"

namespace halvoren::cloud {

// /api/v1/auth/*: accounts, sign-in and sign-out.
class AuthHandler {
 public:
  explicit AuthHandler(CloudContext& ctx) : _ctx(ctx) {}

  ApiOutcome registerAccount(const QJsonObject& body);
  ApiOutcome login(const QJsonObject& body, const QString& address);
  ApiReply me(const ApiRequest& request);
  ApiReply logout(const ApiRequest& request);

 private:
  // Both coroutines own their arguments, including the reserved slot, across each co_await.
  Task<ApiReply> finishRegister(HashSlot slot, UserRecord user, QString password);
  Task<ApiReply> finishLogin(HashSlot slot, std::optional<UserRecord> user, QString password,
                             QString accountKey, QString addrKey);

  CloudContext& _ctx;
};

}  // namespace halvoren::cloud
