#pragma once

#include "platform/host_lock.h"

namespace halvoren {

// An advisory lock (flock) on "host.lock" in the profile folder. The kernel drops it with the
// last descriptor, so a killed holder leaves a file but no lock behind, and nothing has to
// guess from process ids whether the holder still lives. The holder writes its role into the
// file for the loser's message.
class FlockHostLock final : public HostLock {
 public:
  explicit FlockHostLock(QString profileDir);
  ~FlockHostLock() override;
  FlockHostLock(const FlockHostLock&) = delete;
  FlockHostLock& operator=(const FlockHostLock&) = delete;

  HostLockState acquire(HostRole role) override;
  QString profileDir() const override { return _profileDir; }
  QString path() const;

 private:
  HostLockState readHolder(int fd) const;

  QString _profileDir;
  int _fd = -1;
};

}  // namespace halvoren
