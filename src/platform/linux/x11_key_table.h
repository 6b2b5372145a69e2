#pragma once

#include <vector>

// Key numbers of the X keyboard model for what the viewer sends: Windows virtual-key codes and
// Unicode code points. Keysyms are plain numbers here so callers need no X headers.
namespace halvoren::x11_keys {

using KeySymValue = unsigned long;
inline constexpr KeySymValue kNoSymbol = 0;

// The keysyms that can stand for a Windows virtual-key code, best first (a right-hand modifier
// falls back to its left twin on layouts without it). Empty for codes the host does not inject.
std::vector<KeySymValue> keysymsForWindowsVk(int windowsKeyCode);

// The keysym that types a code point: Latin-1 keysyms for Latin-1, the Unicode keysym range for
// everything else, Return and Tab for line breaks and tabs; kNoSymbol for other control codes.
KeySymValue keysymForCodePoint(char32_t codePoint);

}  // namespace halvoren::x11_keys
