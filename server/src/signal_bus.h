#pragma once

#include "core/async/clock.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace halvoren::cloud {

// What the relay needs to span several nodes: messages to another node's relay, which node
// holds a device's agent, where a session lives, and which nodes are still alive. Absent on
// a single node. Every call is made on the service's thread and returns at once: the bus
// asks Redis from a thread of its own, and answers come back on the service's thread.
class SignalBus {
 public:
  virtual ~SignalBus() = default;

  virtual QString nodeId() const = 0;
  // How long a node's claims outlive its last sign of life.
  virtual Ms lease() const = 0;

  // Hands `message` to the relay of `node` (of every node, this one included, when `node` is
  // empty). Messages to one node arrive in the order they were published.
  virtual void publish(const QString& node, const QJsonObject& message) = 0;

  // The node holding each device's agent, in order, empty where no live node does; nullopt
  // when Redis could not be asked (away, or too slow).
  virtual void agentNodes(const QStringList& deviceIds,
                          std::function<void(const std::optional<QStringList>&)> done) = 0;
  // Makes this node the device's; `done` hears of the node that held it before, when another
  // one did. A write that fails is made once Redis answers again.
  virtual void claimAgent(const QString& deviceId, std::function<void(const QString&)> done) = 0;
  // Gives the device up, if it is still this node's.
  virtual void releaseAgent(const QString& deviceId) = 0;

  // A session's record, for the nodes that see only one side of it.
  virtual void putSession(const QString& sessionId, const QJsonObject& record) = 0;
  // `done` gets the record (nullopt: none), and whether Redis answered at all.
  virtual void session(const QString& sessionId,
                       std::function<void(const std::optional<QJsonObject>&, bool answered)> done) = 0;
  virtual void dropSession(const QString& sessionId) = 0;

  // Those of `nodes` that are gone. A node whose state cannot be learnt (Redis away) does not
  // count as gone: a hiccup must not end sessions.
  virtual void deadAmong(const QStringList& nodes, std::function<void(const QStringList&)> done) = 0;
  // This node now depends on `node` (a session or a viewer there): watch it for dying.
  virtual void watchNode(const QString& node) = 0;
};

}  // namespace halvoren::cloud
