#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace halvoren {

// The finished result of a task: a value (or plain success for void) or an exception.
template <class T>
struct Outcome {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Stored> value;
  std::exception_ptr error;

  bool ready() const { return value.has_value() || error != nullptr; }
};

}  // namespace halvoren
