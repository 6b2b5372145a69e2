#pragma once

#include "core/async/task.h"
#include "core/halvoren_client.h"

#include <QJsonObject>
#include <QList>

namespace halvoren {

// The ICE server list an agent uses when a session reaches it without one.
class RuntimeService {
 public:
  explicit RuntimeService(HalvorenClient& client);

  // "ice" → "iceServers" of the runtime reply; missing levels count as empty. Failures reach
  // the caller.
  Task<QList<QJsonObject>> iceServers();

 private:
  HalvorenClient& _client;
};

}  // namespace halvoren
