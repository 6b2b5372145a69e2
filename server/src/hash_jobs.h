#pragma once

#include "secret_tools.h"

#include "core/async/task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace halvoren::cloud {

// Runs one job on some thread other than the loop's; the job completes back onto the loop.
using JobRunner = std::function<void(std::function<void()>)>;
// The process-wide thread pool.
JobRunner threadPoolRunner();

// A place taken in the password-work queue; giving it up (destroying it) frees the place.
class HashSlot {
 public:
  explicit HashSlot(std::shared_ptr<int> inFlight) : _inFlight(std::move(inFlight)) { ++*_inFlight; }
  HashSlot(HashSlot&& other) noexcept = default;
  HashSlot& operator=(HashSlot&&) = delete;
  HashSlot(const HashSlot&) = delete;
  ~HashSlot() {
    if (_inFlight) --*_inFlight;
  }

 private:
  std::shared_ptr<int> _inFlight;
};

// argon2id work off the loop that relays every signalling message, with a cap on how much
// may wait: past it a caller gets no slot and answers "busy" instead of joining an ever
// longer queue. A slot is taken before anything is charged for the attempt, so shedding a
// request costs its sender nothing.
class HashWorkers {
 public:
  HashWorkers(PasswordHasher hasher, int maxInFlight, JobRunner runner = threadPoolRunner());

  // None when the queue is full.
  std::optional<HashSlot> reserve();
  int inFlight() const { return *_inFlight; }

  // The hasher is copied into each job: a job may outlive whoever started it.
  Task<QString> hash(HashSlot slot, QString password);
  Task<bool> verify(HashSlot slot, QString storedHash, QString password);
  // The same work as a verification against nothing, for unknown accounts.
  Task<> burn(HashSlot slot, QString password);

 private:
  PasswordHasher _hasher;
  int _maxInFlight;
  JobRunner _runner;
  std::shared_ptr<int> _inFlight = std::make_shared<int>(0);
};

}  // namespace halvoren::cloud
