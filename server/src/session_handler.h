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
  ApiOutcome end(const ApiRequest& request, const QString& sessionId, const QJsonObject& body);
  ApiOutcome runtime(const ApiRequest& request);

 private:
  // The counters one device-password attempt is charged to.
  struct AttemptKeys {
    QString device;
    QString address;
    // (device, address) and (device, account).
    QStringList callers;
  };
  Task<ApiReply> startLater(ApiRequest request, QJsonObject body);
  Task<ApiReply> endLater(ApiRequest request, QString sessionId, QString reason);
  Task<ApiReply> runtimeLater(ApiRequest request);

  CloudContext& _ctx;
};

}  // namespace halvoren::cloud
