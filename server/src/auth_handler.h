#pragma once

#include "api_types.h"
#include "cloud_context.h"

namespace halvoren::cloud {

// /api/v1/auth/*: accounts, sign-in and sign-out.
class AuthHandler {
 public:
  explicit AuthHandler(CloudContext& ctx) : _ctx(ctx) {}

  ApiOutcome registerAccount(const QJsonObject& body, const QString& address);
  ApiOutcome login(const QJsonObject& body, const QString& address);
  ApiReply me(const ApiRequest& request);
  ApiReply logout(const ApiRequest& request);

 private:
  Task<ApiReply> finishRegister(HashSlot slot, UserRecord user, QString password);
  // The counters one sign-in is charged to.
  struct AttemptKeys {
    QString account;
    QString address;
    // (account, address).
    QString caller;
  };
  Task<ApiReply> finishLogin(Ms delay, QString email, QString password, AttemptKeys keys);

  CloudContext& _ctx;
};

}  // namespace halvoren::cloud
