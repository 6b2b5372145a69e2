#include "node_watch.h"

namespace halvoren::cloud {

void NodeWatch::beat(const QString& node, qint64 nowMs) {
  std::lock_guard lock(_mutex);
  if (node == _self) {
    _selfLastMs = nowMs;
    return;
  }
  // A node judged dead that beats again was only cut off; it is alive from now on.
  _down.erase(node);
  _lastBeat[node] = nowMs;
}

void NodeWatch::expect(const QString& node, qint64 nowMs) {
  std::lock_guard lock(_mutex);
  if (node.isEmpty() || node == _self || _down.count(node) > 0) return;
  _lastBeat.try_emplace(node, nowMs);
}

QStringList NodeWatch::check(qint64 nowMs) {
  std::lock_guard lock(_mutex);
  QStringList dead;
  // Half the limit without our own beat: the bus is late or down, which says nothing of
  // the others; their time starts again once it carries beats.
  if (_selfLastMs < 0 || nowMs - _selfLastMs > _deadAfterMs / 2) {
    for (auto& [node, last] : _lastBeat) last = nowMs;
    return dead;
  }
  for (auto it = _lastBeat.begin(); it != _lastBeat.end();) {
    if (nowMs - it->second <= _deadAfterMs) {
      ++it;
      continue;
    }
    dead << it->first;
    _down.insert(it->first);
    it = _lastBeat.erase(it);
  }
  return dead;
}

NodeWatch::State NodeWatch::state(const QString& node) const {
  std::lock_guard lock(_mutex);
  if (node == _self || _lastBeat.count(node) > 0) return State::Alive;
  return _down.count(node) > 0 ? State::Down : State::Unknown;
}

}  // namespace halvoren::cloud
