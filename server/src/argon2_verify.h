#pragma once

#include <QByteArray>

#include <optional>

namespace halvoren::cloud {

// Checks a password against an encoded argon2id verifier ("$argon2id$v=19$m=..."), with the
// work area kept by the calling thread from one check to the next: a check then writes over
// memory the thread already has instead of mapping, faulting in and unmapping it afresh,
// which costs as much CPU in the kernel as the hash itself. The area is wiped after every
// check. Nullopt when `encoded` is not an argon2id verifier this can read.
std::optional<bool> verifyArgon2id(const QByteArray& encoded, const QByteArray& password);

}  // namespace halvoren::cloud
