#pragma once

#include <QString>
#include <QStringList>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace halvoren::cloud {

// Which nodes still beat on the bus. Every node publishes a short beat; one whose beats stop
// for `deadAfterMs` while this node's own beats keep arriving has died. When this node's own
// beats stop too, the bus is what failed, and nobody is judged until they arrive again.
// Beats are recorded on the bus's thread; the service's thread asks about single nodes.
class NodeWatch {
 public:
  enum class State { Unknown, Alive, Down };

  NodeWatch(QString self, qint64 deadAfterMs) : _self(std::move(self)), _deadAfterMs(deadAfterMs) {}

  void beat(const QString& node, qint64 nowMs);
  // This node now depends on `node`: one not heard yet has the limit from now to beat, so a
  // node that died before its first beat arrived is noticed all the same.
  void expect(const QString& node, qint64 nowMs);
  // Nodes found dead since the last call, each reported once.
  QStringList check(qint64 nowMs);
  State state(const QString& node) const;

 private:
  mutable std::mutex _mutex;
  QString _self;
  qint64 _deadAfterMs;
  qint64 _selfLastMs = -1;
  std::unordered_map<QString, qint64> _lastBeat;
  // Node names are fresh at every start, so this only grows by the nodes that died.
  std::unordered_set<QString> _down;
};

}  // namespace halvoren::cloud
