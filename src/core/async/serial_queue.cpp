/*
 * Runs queued jobs through a single drain coroutine, which pump() starts when none is running;
 * clear() cancels the jobs still waiting.
 */
#include "core/async/serial_queue.h"

namespace halvoren {

void SerialQueue::clear() {
  auto dropped = std::move(_pending);
  _pending.clear();
  for (auto& job : dropped) job.cancel();
}

void SerialQueue::pump() {
  // A running drain also picks up later jobs; a second one would break the one-at-a-time order.
  if (_running || _pending.empty()) return;
  _running = true;
  spawn(_scope, drain(), "serial-queue");
}

Task<> SerialQueue::drain() {
  while (!_pending.empty()) {
    Job job = std::move(_pending.front());
    _pending.pop_front();
    co_await std::move(job.run);
  }
  _running = false;
}

}  // namespace halvoren
