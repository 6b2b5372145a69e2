#pragma once

#include "net_connection.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

namespace halvoren::cloud {

// One network thread: an event loop (epoll: a wake-up costs what is ready, not what is held)
// and the connections that live on it. Everything here but the count is touched only on the
// worker's own thread.
class IoWorker {
 public:
  // `sweepEvery`: how often the connections are looked at for ones stuck too long.
  explicit IoWorker(std::chrono::milliseconds sweepEvery = std::chrono::seconds(1));
  ~IoWorker();
  IoWorker(const IoWorker&) = delete;
  IoWorker& operator=(const IoWorker&) = delete;

  boost::asio::io_context& io() { return *_io; }
  void start();
  // Stops the loop and joins the thread; handlers not yet run are dropped.
  void stop();

  void add(const std::shared_ptr<NetConnection>& c);
  void remove(NetConnection* c);
  // Any thread.
  int connectionCount() const { return _count.load(); }
  // Posted: every connection on this worker starts closing.
  void shutdownAll();

 private:
  void scheduleSweep();

  // Before the loop: connections destroyed with the loop's dropped handlers still find it.
  std::unordered_map<NetConnection*, std::weak_ptr<NetConnection>> _conns;
  std::atomic<int> _count{0};
  std::chrono::milliseconds _sweepEvery;
  std::optional<boost::asio::io_context> _io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _guard;
  std::optional<boost::asio::steady_timer> _sweepTimer;
  std::thread _thread;
};

}  // namespace halvoren::cloud
