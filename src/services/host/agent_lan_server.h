#pragma once

#include "core/async/task.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace halvoren {

// What the agent host needs from LAN direct mode: the server that lets viewers on the same
// network reach this machine without the cloud. The host hands it every identity change and
// its own outgoing messages; the server hands the host the accepted viewer's messages (and
// the "session.accepted"/"session.ended" it makes up) through the message callback.
class AgentLanServer {
 public:
  using MessageCallback = std::function<void(const QJsonObject&)>;

  virtual ~AgentLanServer() = default;
  virtual void setMessageCallback(MessageCallback callback) = 0;
  // Replaces the stored identity and starts serving; a server that cannot listen fails.
  virtual Task<> start(QString code, QString deviceId, QString name, QString password) = 0;
  virtual Task<> stop() = 0;
  // To the accepted viewer only; nothing without one. Never throws.
  virtual void sendToViewers(const QJsonObject& message) = 0;
  // LAN viewers are checked against this password from the next attempt on.
  virtual void updatePassword(QString password) = 0;
};

// The port mapping the host asks the home gateway for at every start. Best effort: both
// operations end quietly whatever happens.
class AgentPortMapper {
 public:
  virtual ~AgentPortMapper() = default;
  virtual Task<> startUdpHint() = 0;
  virtual Task<> stop() = 0;
};

}  // namespace halvoren
