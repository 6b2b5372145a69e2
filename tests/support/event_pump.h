#pragma once

#include <functional>

namespace halvoren::test {

// How long a wait in a test may last before it counts as a hang. One limit for every wait of
// the kit, generous because the machine running the suite may be loaded; never a measure of
// speed.
inline constexpr int kHangLimitMs = 20000;

// Runs the event loop until cond holds; false if limitMs of real time passed first.
bool pumpUntil(const std::function<bool()>& cond, int limitMs = kHangLimitMs);

}  // namespace halvoren::test
