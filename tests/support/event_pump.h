#pragma once

#include <functional>

namespace halvoren::test {

// Runs the event loop until cond holds; false if limitMs of real time passed first. The limit
// is only a watchdog against a hang, never a measure of speed.
bool pumpUntil(const std::function<bool()>& cond, int limitMs = 20000);

}  // namespace halvoren::test
