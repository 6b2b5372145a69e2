/*
 * Declares the handler whose password calls return a task, while listing answers directly.
 */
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
  ApiReply list(const ApiRequest& request);
  ApiOutcome resetPassword(const ApiRequest& request, const QString& deviceId, const QJsonObject& body);

 private:
  // Arguments are taken by value because the coroutine outlives the call that started it.
  Task<ApiReply> finishCreate(HashSlot slot, DeviceRecord device, QString password);
  Task<ApiReply> finishResetPassword(HashSlot slot, DeviceRecord device, QString password);
  QJsonObject deviceJson(const DeviceRecord& d) const;

  CloudContext& _ctx;
};

}  // namespace halvoren::cloud
