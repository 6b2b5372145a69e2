#pragma once

#include "core/async/clock.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace halvoren::cloud {

// What the relay needs to span several nodes: messages to another node's relay, which node
// holds a device's agent, where a session lives, and which nodes are still alive. Absent on
// a single node. Every call is made on the service's thread; a failing backend throws
// StoreError.
class SignalBus {
 public:
  virtual ~SignalBus() = default;

  virtual QString nodeId() const = 0;
  // How long a node's claims outlive its last sign of life.
  virtual Ms lease() const = 0;

  // Hands `message` to the relay of `node` (of every node, this one included, when `node` is
  // empty). Messages to one node arrive in the order they were published.
  virtual void publish(const QString& node, const QJsonObject& message) = 0;

  // The node holding the device's agent; empty when no live node does.
  virtual QString agentNode(const QString& deviceId) = 0;
  // Makes this node the device's; returns the node that held it before (empty: none).
  virtual QString claimAgent(const QString& deviceId) = 0;
  // Gives the device up, if it is still this node's.
  virtual void releaseAgent(const QString& deviceId) = 0;

  // A session's record, for the nodes that see only one side of it.
  virtual void putSession(const QString& sessionId, const QJsonObject& record) = 0;
  virtual std::optional<QJsonObject> session(const QString& sessionId) = 0;
  virtual void dropSession(const QString& sessionId) = 0;

  // Renews this node's lease; what the node holds (claims, records) stays valid with it.
  virtual void renew() = 0;
  virtual bool nodeAlive(const QString& node) = 0;
  // This node now depends on `node` (a session or a viewer there): watch it for dying.
  virtual void watchNode(const QString& node) = 0;
};

}  // namespace halvoren::cloud
