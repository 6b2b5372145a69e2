#include "platform/linux/x11_key_table.h"

#include "core/protocol/win_key_codes.h"

#include <X11/keysym.h>

#include <unordered_map>

namespace halvoren::x11_keys {

namespace {
const std::unordered_map<int, std::vector<KeySymValue>>& fixedKeys() {
  // Order matters: keyFor() tries a list from the front and gives its first entry a temporary key
  // when none fits, so no list may be empty.
  static const std::unordered_map<int, std::vector<KeySymValue>> table = {
      {win_vk::Back, {XK_BackSpace}},
      {win_vk::Tab, {XK_Tab}},
      {win_vk::Return, {XK_Return}},
      {win_vk::Capital, {XK_Caps_Lock}},
      {win_vk::Escape, {XK_Escape}},
      {win_vk::Space, {XK_space}},
      {win_vk::Prior, {XK_Prior}},
      {win_vk::Next, {XK_Next}},
      {win_vk::End, {XK_End}},
      {win_vk::Home, {XK_Home}},
      {win_vk::Left, {XK_Left}},
      {win_vk::Up, {XK_Up}},
      {win_vk::Right, {XK_Right}},
      {win_vk::Down, {XK_Down}},
      {win_vk::Insert, {XK_Insert}},
      {win_vk::Delete, {XK_Delete}},
      {win_vk::LWin, {XK_Super_L}},
      {win_vk::RWin, {XK_Super_R, XK_Super_L}},
      {win_vk::Multiply, {XK_KP_Multiply}},
      {win_vk::Add, {XK_KP_Add}},
      {win_vk::Subtract, {XK_KP_Subtract}},
      {win_vk::Decimal, {XK_KP_Decimal}},
      {win_vk::Divide, {XK_KP_Divide}},
      {win_vk::LShift, {XK_Shift_L}},
      {win_vk::RShift, {XK_Shift_R, XK_Shift_L}},
      {win_vk::LControl, {XK_Control_L}},
      {win_vk::RControl, {XK_Control_R, XK_Control_L}},
      {win_vk::LMenu, {XK_Alt_L}},
      {win_vk::RMenu, {XK_Alt_R, XK_Alt_L}},
      {win_vk::Oem1, {XK_semicolon}},
      {win_vk::OemPlus, {XK_equal}},
      {win_vk::OemComma, {XK_comma}},
      {win_vk::OemMinus, {XK_minus}},
      {win_vk::OemPeriod, {XK_period}},
      {win_vk::Oem2, {XK_slash}},
      {win_vk::Oem3, {XK_grave}},
      {win_vk::Oem4, {XK_bracketleft}},
      {win_vk::Oem5, {XK_backslash}},
      {win_vk::Oem6, {XK_bracketright}},
      {win_vk::Oem7, {XK_apostrophe}},
  };
  return table;
}
}  // namespace

std::vector<KeySymValue> keysymsForWindowsVk(int vk) {
  if (vk >= win_vk::Digit0 && vk <= win_vk::Digit9)
    return {static_cast<KeySymValue>(XK_0 + (vk - win_vk::Digit0))};
  // The unshifted letter: Shift, when the viewer holds it, arrives as its own key.
  if (vk >= win_vk::KeyA && vk <= win_vk::KeyZ) return {static_cast<KeySymValue>(XK_a + (vk - win_vk::KeyA))};
  // Keypad keysyms, not plain digits, let keyFor() recognise them and apply its Num Lock handling.
  if (vk >= win_vk::Numpad0 && vk <= win_vk::Numpad9)
    return {static_cast<KeySymValue>(XK_KP_0 + (vk - win_vk::Numpad0))};
  if (vk >= win_vk::F1 && vk <= win_vk::F12) return {static_cast<KeySymValue>(XK_F1 + (vk - win_vk::F1))};
  const auto& table = fixedKeys();
  auto it = table.find(vk);
  // An empty list makes keyEvent() ignore the key.
  if (it == table.end()) return {};
  return it->second;
}

KeySymValue keysymForCodePoint(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  // Return and Tab lie in this control range, so they must be matched first. typeCodePoint() skips
  // kNoSymbol.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return kNoSymbol;
  // Surrogates and values past U+10FFFF are not characters.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kNoSymbol;
  // Latin-1 keysyms equal their code points; everything else has a keysym of its own.
  if (cp <= 0xFF) return cp;
  // For example, U+20AC becomes 0x010020AC, while U+00E9 has already returned as 0xE9.
  return 0x01000000UL | cp;
}

}  // namespace halvoren::x11_keys
