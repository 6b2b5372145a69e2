#include "held_keys.h"

namespace halvoren::cloud {

void HeldKeys::hold(const QByteArray& key, const QByteArray& value, qint64 nowMs) {
  const quint64 stamp = ++_nextStamp;
  _held.insert(key, Entry{value, stamp});
  _order.push_back(Written{key, stamp, nowMs});
  // Keys written again and again (agents that reconnect often) leave stale entries behind;
  // dropping them now and then keeps the order as long as what is held, at O(1) a write.
  if (_order.size() > 2 * static_cast<size_t>(_held.size()) + 1024) {
    std::deque<Written> live;
    for (Written& w : _order) {
      auto it = _held.constFind(w.key);
      if (it != _held.cend() && it->stamp == w.stamp) live.push_back(std::move(w));
    }
    _order = std::move(live);
  }
}

void HeldKeys::drop(const QByteArray& key) {
  _held.remove(key);
}

QList<QByteArray> HeldKeys::due(qint64 nowMs, int limit) {
  QList<QByteArray> keys;
  while (!_order.empty() && keys.size() < limit && nowMs - _order.front().atMs >= _refreshAfterMs) {
    Written w = std::move(_order.front());
    _order.pop_front();
    auto it = _held.find(w.key);
    if (it == _held.end() || it->stamp != w.stamp) continue;
    it->stamp = ++_nextStamp;
    _order.push_back(Written{w.key, it->stamp, nowMs});
    keys << std::move(w.key);
  }
  return keys;
}

QList<std::pair<QByteArray, QByteArray>> HeldKeys::all() const {
  QList<std::pair<QByteArray, QByteArray>> out;
  out.reserve(_held.size());
  for (auto it = _held.cbegin(); it != _held.cend(); ++it) out.append({it.key(), it->value});
  return out;
}

QList<std::pair<QByteArray, QByteArray>> HeldKeys::only(const QList<QByteArray>& keys) const {
  QList<std::pair<QByteArray, QByteArray>> out;
  for (const QByteArray& k : keys) {
    if (auto it = _held.constFind(k); it != _held.cend()) out.append({k, it->value});
  }
  return out;
}

}  // namespace halvoren::cloud
