#pragma once

#include <QJsonObject>
#include <QString>

namespace halvoren {

// How a peer session sends its signal messages: straight over a SignalClient (viewer) or
// through the agent host's relay.
class SignalSender {
 public:
  virtual ~SignalSender() = default;
  virtual void send(const QString& type, const QJsonObject& payload) = 0;
};

}  // namespace halvoren
