/*
 * Pairs each public entry point with a private coroutine that does the part needing the database,
 * the counters or the hasher.
 */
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
  ApiOutcome me(const ApiRequest& request);
  ApiOutcome logout(const ApiRequest& request);

 private:
  // Coroutine parameters are taken by value here: the entry point has returned by the time they
  // resume, so references to its locals would dangle.
  Task<ApiReply> finishRegister(HashSlot slot, UserRecord user, QString password, QString addressKey);
  // The counters one sign-in is charged to.
  struct AttemptKeys {
    QString account;
    QString address;
    // (account, address).
    QString caller;
  };
  Task<ApiReply> finishLogin(QString email, QString password, AttemptKeys keys);
  Task<ApiReply> meLater(ApiRequest request);
  Task<ApiReply> logoutLater(QString token);

  CloudContext& _ctx;
};

}  // namespace halvoren::cloud
