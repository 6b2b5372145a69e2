#pragma once

#include "api_types.h"
#include "cloud_context.h"

namespace halvoren::cloud {

// /api/v1/devices*: an account's machines and their connection passwords.
class DeviceHandler {
 public:
  // Only a reference is kept, so the context must outlive the handler and its unfinished tasks.
  explicit DeviceHandler(CloudContext& ctx) : _ctx(ctx) {}

  ApiOutcome create(const ApiRequest& request, const QJsonObject& body);
  ApiOutcome list(const ApiRequest& request);
  ApiOutcome resetPassword(const ApiRequest& request, const QString& deviceId, const QJsonObject& body);

 private:
  Task<ApiReply> createLater(ApiRequest request, QJsonObject body);
  Task<ApiReply> listLater(ApiRequest request);
  Task<ApiReply> resetPasswordLater(ApiRequest request, QString deviceId, QJsonObject body);
  static QJsonObject deviceJson(const DeviceRecord& d, bool online);

  CloudContext& _ctx;
};

}  // namespace halvoren::cloud
