#pragma once

#include <QString>

#include <exception>

namespace halvoren {

// One short sentence for the user about any failure a screen catches: cloud failures are
// worded by the server's error code, the status or the failure kind; any other error shows
// its own message, except store failures, which are worded by their kind. Never throws.
class ApiErrors {
 public:
  static QString friendly(const std::exception_ptr& error);
  static QString friendly(const std::exception& error);
};

}  // namespace halvoren
