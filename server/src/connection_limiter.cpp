#include "connection_limiter.h"

#include "io_worker.h"
#include "net_connection.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <vector>

namespace halvoren::cloud {

ConnectionLimiter::ConnectionLimiter(int maxTotal, int maxPerAddress, QStringList uncapped)
    : _maxTotal(std::max(1, maxTotal)),
      _maxPerAddress(std::max(1, maxPerAddress)),
      _uncapped(std::move(uncapped)) {}

std::unique_ptr<ConnectionSlot> ConnectionLimiter::admit(const QString& address,
                                                         std::weak_ptr<NetConnection> connection,
                                                         IoWorker& worker) {
  std::lock_guard lock(_mutex);
  if (!_uncapped.contains(address)) {
    const auto it = _byAddress.constFind(address);
    if (it != _byAddress.constEnd() && int(it->size()) >= _maxPerAddress && !evictOldestIdle(address))
      return nullptr;
  }
  if (_total >= _maxTotal && !evictFromLargest()) return nullptr;
  const quint64 id = ++_nextId;
  _entries.emplace(id, Entry{address, std::move(connection), &worker, false});
  _byAddress[address].insert(id);
  ++_total;
  return std::make_unique<ConnectionSlot>(shared_from_this(), id);
}

int ConnectionLimiter::total() const {
  std::lock_guard lock(_mutex);
  return _total;
}

bool ConnectionLimiter::evictOldestIdle(const QString& address) {
  const auto list = _byAddress.find(address);
  if (list == _byAddress.end()) return false;
  for (auto id = list->begin(); id != list->end(); ++id) {
    Entry& e = _entries.at(*id);
    if (!e.idle) continue;
    // Out of the counts at once: its close runs later, on its own thread.
    std::weak_ptr<NetConnection> victim = e.connection;
    boost::asio::post(e.worker->io(), [victim] {
      if (auto c = victim.lock()) c->evict();
    });
    _entries.erase(*id);
    list->erase(id);
    if (list->empty()) _byAddress.erase(list);
    --_total;
    return true;
  }
  return false;
}

bool ConnectionLimiter::evictFromLargest() {
  // Rare (only at the overall cap). Mostly the largest holder has idle connections; only
  // when it has none are the others walked, largest first.
  auto largest = _byAddress.cend();
  for (auto it = _byAddress.cbegin(); it != _byAddress.cend(); ++it) {
    if (largest == _byAddress.cend() || it->size() > largest->size()) largest = it;
  }
  if (largest == _byAddress.cend()) return false;
  if (evictOldestIdle(largest.key())) return true;
  std::vector<std::pair<std::size_t, QString>> bySize;
  bySize.reserve(std::size_t(_byAddress.size()));
  for (auto it = _byAddress.cbegin(); it != _byAddress.cend(); ++it)
    bySize.emplace_back(it->size(), it.key());
  std::sort(bySize.begin(), bySize.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [size, address] : bySize) {
    if (evictOldestIdle(address)) return true;
  }
  return false;
}

void ConnectionLimiter::setIdle(quint64 id, bool idle) {
  std::lock_guard lock(_mutex);
  const auto it = _entries.find(id);
  if (it != _entries.end()) it->second.idle = idle;
}

void ConnectionLimiter::release(quint64 id) {
  std::lock_guard lock(_mutex);
  const auto it = _entries.find(id);
  // Already out of the counts when it was closed to make room.
  if (it == _entries.end()) return;
  const auto list = _byAddress.find(it->second.address);
  if (list != _byAddress.end()) {
    list->erase(id);
    if (list->empty()) _byAddress.erase(list);
  }
  _entries.erase(it);
  --_total;
}

}  // namespace halvoren::cloud
