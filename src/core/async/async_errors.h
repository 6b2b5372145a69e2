#pragma once

#include <stdexcept>
#include <string>

namespace halvoren {

// Base of every failure the coroutine layer raises by itself.
struct AsyncError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A deadline passed before the awaited thing happened.
struct TimeoutError : AsyncError {
  TimeoutError() : AsyncError("timeout") {}
  explicit TimeoutError(const std::string& what) : AsyncError(what) {}
};

// The object whose signal was awaited was destroyed first.
struct ObjectDestroyedError : AsyncError {
  ObjectDestroyedError() : AsyncError("object_destroyed") {}
};

// The awaited work was dropped before it ran (a cleared queue, a scope shut down).
struct CancelledError : AsyncError {
  CancelledError() : AsyncError("cancelled") {}
};

}  // namespace halvoren
