#pragma once

#include "api_types.h"
#include "cloud_context.h"

namespace halvoren::cloud {

// /api/v1/sessions* and /api/v1/runtime: starting and ending remote sessions, and the ICE
// servers a client uses for them.
class SessionHandler {
 public:
  explicit SessionHandler(CloudContext& ctx) : _ctx(ctx) {}

  ApiOutcome start(const ApiRequest& request, const QJsonObject& body);
  ApiReply end(const ApiRequest& request, const QString& sessionId, const QJsonObject& body);
  ApiReply runtime(const ApiRequest& request);

 private:
  Task<ApiReply> finishStart(HashSlot slot, DeviceRecord device, QString password, QString viewerId,
                             QString devKey, QString addrKey);

  CloudContext& _ctx;
};

}  // namespace halvoren::cloud
