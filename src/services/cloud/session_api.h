#pragma once

#include "core/async/task.h"
#include "core/halvoren_client.h"
#include "models/session_start_result.h"

#include <QString>

#include <optional>

namespace halvoren {

// Opens a remote session to a device through the cloud (which checks the device password and
// rings the agent) and reports its end.
class SessionApi {
 public:
  explicit SessionApi(HalvorenClient& client);

  // Sends "deviceId" (when given), "deviceCode" (when given) and "password", in that order.
  Task<SessionStartResult> start(std::optional<QString> deviceCode, std::optional<QString> deviceId,
                                 QString password);
  // The reply is not examined; HTTP failures reach the caller.
  Task<> end(QString sessionId);

  // The body start() sends, in its field order (JSON objects do not keep order, so the
  // request is written from this text).
  static QByteArray startBody(const std::optional<QString>& deviceCode,
                              const std::optional<QString>& deviceId, const QString& password);

 private:
  HalvorenClient& _client;
};

}  // namespace halvoren
