#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace halvoren {

// A small queue between a producer that must keep its own pace and a consumer that may stall.
// push() never blocks: when the queue is full the OLDEST entry is dropped. For screen frames
// that is the right loss: a remote picture is only worth showing when it is the newest one, so
// after an encoder hiccup the viewer should jump to what the screen shows now rather than replay
// stale pictures (and the grab keeps its cadence instead of waiting on the encoder).
template <class T>
class DropOldestQueue {
 public:
  explicit DropOldestQueue(size_t capacity) : _capacity(capacity ? capacity : 1) {}

  // Returns true when an older entry had to be dropped to make room.
  bool push(T item) {
    bool dropped = false;
    {
      std::lock_guard lock(_mutex);
      if (_closed) return false;
      if (_items.size() >= _capacity) {
        _items.pop_front();
        dropped = true;
      }
      _items.push_back(std::move(item));
    }
    _ready.notify_one();
    return dropped;
  }

  // Blocks until an entry arrives; nothing once the queue is closed.
  std::optional<T> pop() {
    std::unique_lock lock(_mutex);
    _ready.wait(lock, [&] { return _closed || !_items.empty(); });
    if (_closed) return std::nullopt;
    T item = std::move(_items.front());
    _items.pop_front();
    return item;
  }

  // Wakes every waiter; later pushes are ignored and pending entries discarded.
  void close() {
    {
      std::lock_guard lock(_mutex);
      _closed = true;
      _items.clear();
    }
    _ready.notify_all();
  }

  size_t size() const {
    std::lock_guard lock(_mutex);
    return _items.size();
  }

 private:
  const size_t _capacity;
  mutable std::mutex _mutex;
  std::condition_variable _ready;
  std::deque<T> _items;
  bool _closed = false;
};

}  // namespace halvoren
