#pragma once

#include <QString>

#include <stdexcept>

namespace halvoren {

// A cloud call that the service answered but did not grant: the message is the bare failure
// code ("invalid_credentials", "session_failed", "sha256_mismatch"...). Screens word it.
struct CloudError : std::runtime_error {
  explicit CloudError(const QString& code) : std::runtime_error(code.toStdString()), code(code) {}
  QString code;
};

// A reply that is not shaped as the call expects (not an object, a field of the wrong type).
struct MalformedReplyError : std::runtime_error {
  explicit MalformedReplyError(const QString& what) : std::runtime_error(what.toStdString()) {}
};

}  // namespace halvoren
