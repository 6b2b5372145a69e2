#pragma once

#include <chrono>

namespace halvoren::cloud {

using SteadyTime = std::chrono::steady_clock::time_point;

// One client connection as its network thread sees it: the thread's periodic sweep looks at
// each one instead of each keeping timers of its own. Called only on that thread.
class NetConnection {
 public:
  virtual ~NetConnection() = default;
  // Closes the connection if it has been stuck too long in a state that needs the peer.
  virtual void sweep(SteadyTime now) = 0;
  // Closed to make room for a newer connection from the same address.
  virtual void evict() = 0;
  // The service is stopping: close with a close frame where the protocol has one.
  virtual void shutdown() = 0;
};

}  // namespace halvoren::cloud
