#pragma once

#include <QVariantMap>

namespace halvoren {

// Where a peer session's outgoing signal messages go: the signal client on a viewer, the agent
// host's relay on a host. The session never waits on it, so send() must not block and must not
// throw; delivery failures are the implementation's concern.
class SignalSender {
 public:
  virtual ~SignalSender() = default;
  // One message: "type" plus the fields of that type.
  virtual void send(const QVariantMap& message) = 0;
};

}  // namespace halvoren
