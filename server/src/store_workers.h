#pragma once

#include "thread_backing.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace halvoren::cloud {

// Database and Redis work off the service's thread, for services on the network: a few
// threads, each with connections of its own (a QtSql connection belongs to the thread that
// opened it). The queue is bounded: past it a job is refused at once, so a slow database sheds
// requests instead of piling them up.
class StoreWorkers {
 public:
  using Open = std::function<std::unique_ptr<ThreadBacking>()>;
  // A job gets its thread's connections, or null when they cannot be opened right now.
  using Job = std::function<void(ThreadBacking*)>;

  StoreWorkers(int threads, int maxQueued, Open open);
  // Lets the jobs in hand finish, drops the rest.
  ~StoreWorkers();
  StoreWorkers(const StoreWorkers&) = delete;
  StoreWorkers& operator=(const StoreWorkers&) = delete;

  // Any thread. False when the queue is full (the job does not run).
  bool post(Job job);

 private:
  void run();

  int _maxQueued;
  Open _open;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<Job> _jobs;
  bool _stopping = false;
  std::vector<std::thread> _threads;
};

}  // namespace halvoren::cloud
