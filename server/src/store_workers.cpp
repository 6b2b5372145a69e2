/*
 * Runs posted jobs on a fixed set of threads fed by one mutex-guarded queue, handing each job the
 * connections its own thread opened.
 */
#include "store_workers.h"

#include <QDebug>

namespace halvoren::cloud {

StoreWorkers::StoreWorkers(int threads, int maxQueued, Open open)
    : _maxQueued(maxQueued), _open(std::move(open)) {
  for (int i = 0; i < threads; ++i) _threads.emplace_back([this] { run(); });
}

StoreWorkers::~StoreWorkers() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
    _jobs.clear();
  }
  _wake.notify_all();
  for (std::thread& t : _threads) t.join();
}

bool StoreWorkers::post(Job job) {
  {
    std::lock_guard lock(_mutex);
    // Only waiting jobs count: with _maxQueued at 2 and two jobs waiting, a third is refused,
    // however many are already running.
    if (_stopping || static_cast<int>(_jobs.size()) >= _maxQueued) return false;
    _jobs.push_back(std::move(job));
  }
  _wake.notify_one();
  return true;
}

void StoreWorkers::run() {
  // Opened on first use and again after a failed open, on this thread, closed on it too.
  std::unique_ptr<ThreadBacking> store;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
      if (_stopping) break;
      job = std::move(_jobs.front());
      _jobs.pop_front();
    }
    if (!store) {
      try {
        store = _open();
      } catch (const std::exception& e) {
        qDebug().noquote() << "[store] a worker cannot open the database:" << e.what();
      }
    }
    // Called without the lock, so a slow job does not hold up post() or the other workers. A job
    // must not throw: nothing here catches it.
    job(store.get());
  }
}

}  // namespace halvoren::cloud
