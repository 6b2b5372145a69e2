#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace halvoren::cloud {

class IoWorker;
class NetConnection;
class ConnectionSlot;

// Caps open connections per address and in all, shared by every network thread. A connection
// over a cap is let in by closing the oldest idle connection (one waiting for a request) of its
// own address, or over the overall cap of the address that holds the most: whoever floods
// the service pushes out only their own connections, and a new caller is never turned away
// because someone else holds the descriptors. Only when there is nothing idle to close is the
// newcomer refused.
class ConnectionLimiter : public std::enable_shared_from_this<ConnectionLimiter> {
 public:
  // `uncapped`: counted addresses with no cap of their own (reverse proxies carry many clients).
  ConnectionLimiter(int maxTotal, int maxPerAddress, QStringList uncapped);

  // On the connection's own thread. Null: refused, close it. A connection picked to make room
  // is closed on its own thread.
  std::unique_ptr<ConnectionSlot> admit(const QString& countedAddress,
                                        std::weak_ptr<NetConnection> connection, IoWorker& worker);
  int total() const;
  int maxTotal() const { return _maxTotal; }

 private:
  friend class ConnectionSlot;
  struct Entry {
    QString address;
    std::weak_ptr<NetConnection> connection;
    IoWorker* worker = nullptr;
    bool idle = false;
  };
  // Under the lock. Picks the oldest idle connection of `address`, takes it out of the counts
  // and closes it; false when it has none.
  bool evictOldestIdle(const QString& address);
  // Under the lock: the address with the most connections that has an idle one.
  bool evictFromLargest();
  void setIdle(quint64 id, bool idle);
  void release(quint64 id);

  const int _maxTotal;
  const int _maxPerAddress;
  const QStringList _uncapped;
  mutable std::mutex _mutex;
  quint64 _nextId = 0;
  int _total = 0;
  std::unordered_map<quint64, Entry> _entries;
  // Ids in arrival order, per address.
  QHash<QString, std::set<quint64>> _byAddress;
};

// One admitted connection's place; giving it up (destroying it) frees the place.
class ConnectionSlot {
 public:
  ConnectionSlot(std::shared_ptr<ConnectionLimiter> limiter, quint64 id)
      : _limiter(std::move(limiter)), _id(id) {}
  ~ConnectionSlot() { _limiter->release(_id); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // Idle: waiting for the client to send a request; such a connection may be closed to make room.
  void setIdle(bool idle) { _limiter->setIdle(_id, idle); }

 private:
  std::shared_ptr<ConnectionLimiter> _limiter;
  quint64 _id;
};

}  // namespace halvoren::cloud
