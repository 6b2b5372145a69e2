#pragma once

#include <QString>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace halvoren {

// Which of a pair of modifier keys was pressed; None for keys that come once.
enum class KeySide { None, Left, Right };

// A key as the remote sees it: the layout's meaning of the key (a Qt::Key, with the keypad and
// side told apart) and, for the few keys that must never be remapped, where it sits on the
// keyboard as a USB HID usage (0x0007xxxx; 0 when unknown).
struct RemoteKey {
  int qtKey = 0;
  bool keypad = false;
  KeySide side = KeySide::None;
  uint32_t physicalUsage = 0;

  // The key's label: the character a character key stands for, empty for named keys.
  QString label() const;
};

namespace hid_usage {
inline constexpr uint32_t Enter = 0x00070028;
inline constexpr uint32_t Escape = 0x00070029;
inline constexpr uint32_t Backspace = 0x0007002A;
inline constexpr uint32_t Tab = 0x0007002B;
inline constexpr uint32_t Space = 0x0007002C;
inline constexpr uint32_t Delete = 0x0007004C;
inline constexpr uint32_t KeypadEnter = 0x00070058;
}  // namespace hid_usage

// The Windows virtual-key code of a key (the wire numbering), or absent for keys that have none.
// Letters and digits come from the key label; side-neutral modifier codes are never produced.
std::optional<int> logicalKeyToWindowsVk(const RemoteKey& key);
// Keys that always travel as key codes, whatever character they produce.
bool isAlwaysVkLogicalKey(const RemoteKey& key);
bool isAlwaysVkPhysicalKey(uint32_t usage);

// Reads the key, keypad flag, side and physical position from a toolkit key event. The native
// codes are those of the window system the event came from (X11 keycodes and keysyms here).
RemoteKey remoteKeyFromEvent(const QKeyEvent& event);
// The HID usage of the keys isAlwaysVkPhysicalKey knows, from an X11 keycode; 0 for others.
uint32_t physicalUsageFromX11Keycode(uint32_t keycode);

}  // namespace halvoren
