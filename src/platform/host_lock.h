#pragma once

#include <QString>

namespace halvoren {

// Who runs the host of a profile.
enum class HostRole { Desktop, Agent };

enum class HostLockState {
  Acquired,
  HeldByDesktop,
  HeldByAgent,
  // Held, but the holder has not said who it is.
  HeldByOther,
  // The lock cannot be taken or read at all (an unwritable profile folder, say).
  Unavailable,
};

// One host per profile: the desktop application and `halvoren --agent` on the same profile
// would each sign the same device in and replace each other's connection at the cloud. The
// process that runs the host holds this for its whole life; a process that ends, however it
// ends, lets go of it. Loop thread only.
class HostLock {
 public:
  virtual ~HostLock() = default;
  // Takes the lock for role, or says who holds it. Taking it again while held is Acquired.
  virtual HostLockState acquire(HostRole role) = 0;
  // The profile folder the lock belongs to, for messages and for naming what hangs off it.
  virtual QString profileDir() const = 0;
};

}  // namespace halvoren
