#pragma once

#include <optional>

namespace halvoren::macos {

// Windows virtual-key code → macOS virtual key code. Codes without an entry (the side-neutral
// Shift, Control and Alt among them) produce no event.
std::optional<int> windowsVkToMac(int windowsKeyCode);

// Number of codes with an entry.
int macKeyTableSize();

}  // namespace halvoren::macos
