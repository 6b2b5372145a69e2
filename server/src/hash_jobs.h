#pragma once

#include "secret_tools.h"

#include "core/async/task.h"

#include <QString>

namespace halvoren::cloud {

// argon2id work on the thread pool, so a password check never stalls the loop that relays
// every signalling message. The hasher is copied: a job may outlive whoever started it.
Task<QString> hashOffLoop(PasswordHasher hasher, QString password);
Task<bool> verifyOffLoop(PasswordHasher hasher, QString storedHash, QString password);
// The same work as a verification against nothing, for unknown accounts.
Task<> burnOffLoop(PasswordHasher hasher, QString password);

}  // namespace halvoren::cloud
