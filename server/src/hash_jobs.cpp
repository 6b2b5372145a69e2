/*
 * Runs password work through the job runner and resumes the waiting coroutine through a completer.
 * Each call carries a slot that counts against the cap until the slot is destroyed.
 */
#include "hash_jobs.h"

#include "core/async/completer.h"

#include <QThreadPool>

#include <optional>
#include <stdexcept>

namespace halvoren::cloud {

JobRunner threadPoolRunner() {
  return [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
}

HashWorkers::HashWorkers(PasswordHasher hasher, int maxInFlight, JobRunner runner)
    : _hasher(std::move(hasher)), _maxInFlight(maxInFlight), _runner(std::move(runner)) {}

std::optional<HashSlot> HashWorkers::reserve() {
  // The check and the slot's increment are separate steps on a plain int, so slots must be taken
  // and released on one thread.
  if (*_inFlight >= _maxInFlight) return std::nullopt;
  return HashSlot(_inFlight);
}

Task<QString> HashWorkers::hash(HashSlot slot, QString password) {
  Completer<std::optional<QString>> done;
  _runner([hasher = _hasher, password, done]() mutable {
    std::optional<QString> result;
    // The exception must not escape into the runner's thread. It travels as an empty result and is
    // thrown anew in the coroutine, where the caller can catch it.
    try {
      result = hasher.hash(password);
    } catch (const std::exception&) {
    }
    done.completeFromAnyThread(result);
  });
  const std::optional<QString> result = co_await done.wait();
  if (!result) throw std::runtime_error("password hashing failed");
  co_return *result;
}

Task<bool> HashWorkers::verify(HashSlot slot, QString storedHash, QString password) {
  Completer<bool> done;
  _runner([hasher = _hasher, storedHash, password, done]() mutable {
    done.completeFromAnyThread(hasher.verify(storedHash, password));
  });
  co_return co_await done.wait();
}

Task<> HashWorkers::burn(HashSlot slot, QString password) {
  Completer<> done;
  _runner([hasher = _hasher, password, done]() mutable {
    hasher.burn(password);
    done.completeFromAnyThread();
  });
  co_await done.wait();
}

}  // namespace halvoren::cloud
