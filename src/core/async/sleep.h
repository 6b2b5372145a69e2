#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"

namespace halvoren {

// Resumes from the loop after `delay` on the given clock. Cancelled by destroying the task.
Task<> sleepFor(Ms delay, Clock& clock = systemClock());

}  // namespace halvoren
