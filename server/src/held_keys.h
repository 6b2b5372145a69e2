#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <deque>
#include <utility>

namespace halvoren::cloud {

// Keys a node wrote with a long expiry and keeps alive while it holds them (its agents'
// claims, its sessions' records). Each is refreshed once per `refreshAfterMs` of its own,
// found in the order they were written, so a renewal never walks everything held.
class HeldKeys {
 public:
  explicit HeldKeys(qint64 refreshAfterMs) : _refreshAfterMs(refreshAfterMs) {}

  void hold(const QByteArray& key, const QByteArray& value, qint64 nowMs);
  void drop(const QByteArray& key);
  // Keys whose refresh is due, at most `limit`, oldest first; they count as refreshed now.
  QList<QByteArray> due(qint64 nowMs, int limit);
  // Everything held, key and value, for writing it all again.
  QList<std::pair<QByteArray, QByteArray>> all() const;
  // Those of `keys` still held, with their values.
  QList<std::pair<QByteArray, QByteArray>> only(const QList<QByteArray>& keys) const;
  int size() const { return static_cast<int>(_held.size()); }

 private:
  struct Entry {
    QByteArray value;
    quint64 stamp = 0;
  };
  struct Written {
    QByteArray key;
    quint64 stamp = 0;
    qint64 atMs = 0;
  };

  qint64 _refreshAfterMs;
  quint64 _nextStamp = 0;
  QHash<QByteArray, Entry> _held;
  // In writing order; entries whose stamp no longer matches were written again or dropped.
  std::deque<Written> _order;
};

}  // namespace halvoren::cloud
