#include "services/viewer/remote_key_map.h"

#include "core/protocol/win_key_codes.h"

#include <QKeyEvent>

#include <map>
#include <tuple>

namespace halvoren {
namespace {

using Lookup = std::tuple<int, bool, KeySide>;  // Qt key, keypad, side

// Entries must have the form canonical() produces: Left or Right for Shift, Control, Alt and Meta,
// and None for everything else. An entry of any other form would never be found.
std::map<Lookup, int> buildVkTable() {
  using namespace win_vk;
  std::map<Lookup, int> t;
  auto add = [&t](int qtKey, int vk, bool keypad = false, KeySide side = KeySide::None) {
    t[{qtKey, keypad, side}] = vk;
  };
  add(Qt::Key_Backspace, Back);
  add(Qt::Key_Tab, Tab);
  add(Qt::Key_Return, Return);
  // Keypad Enter shares the code of Return, so the code alone does not tell the two apart.
  add(Qt::Key_Enter, Return, true);
  add(Qt::Key_Shift, LShift, false, KeySide::Left);
  add(Qt::Key_Shift, RShift, false, KeySide::Right);
  add(Qt::Key_Control, LControl, false, KeySide::Left);
  add(Qt::Key_Control, RControl, false, KeySide::Right);
  add(Qt::Key_Alt, LMenu, false, KeySide::Left);
  add(Qt::Key_Alt, RMenu, false, KeySide::Right);
  add(Qt::Key_Meta, LWin, false, KeySide::Left);
  add(Qt::Key_Meta, RWin, false, KeySide::Right);
  add(Qt::Key_Escape, Escape);
  add(Qt::Key_Space, Space);
  add(Qt::Key_PageUp, Prior);
  add(Qt::Key_PageDown, Next);
  add(Qt::Key_End, End);
  add(Qt::Key_Home, Home);
  add(Qt::Key_Left, Left);
  add(Qt::Key_Up, Up);
  add(Qt::Key_Right, Right);
  add(Qt::Key_Down, Down);
  add(Qt::Key_Insert, Insert);
  add(Qt::Key_Delete, Delete);
  add(Qt::Key_CapsLock, Capital);
  // Relies on the function keys being consecutive on both sides: i = 4 pairs Key_F5 with F1 + 4.
  for (int i = 0; i < 12; ++i) add(Qt::Key_F1 + i, F1 + i);
  add(Qt::Key_Semicolon, Oem1);
  add(Qt::Key_Equal, OemPlus);
  add(Qt::Key_Comma, OemComma);
  add(Qt::Key_Minus, OemMinus);
  add(Qt::Key_Period, OemPeriod);
  add(Qt::Key_Slash, Oem2);
  add(Qt::Key_QuoteLeft, Oem3);
  add(Qt::Key_BracketLeft, Oem4);
  add(Qt::Key_Backslash, Oem5);
  add(Qt::Key_BracketRight, Oem6);
  add(Qt::Key_Apostrophe, Oem7);
  // Only keypad digits are listed. Those of the main row are computed from their label in
  // logicalKeyToWindowsVk.
  for (int i = 0; i < 10; ++i) add(Qt::Key_0 + i, Numpad0 + i, true);
  add(Qt::Key_Asterisk, Multiply, true);
  add(Qt::Key_Plus, Add, true);
  add(Qt::Key_Minus, Subtract, true);
  add(Qt::Key_Period, Decimal, true);
  add(Qt::Key_Slash, Divide, true);
  return t;
}

const std::map<Lookup, int>& vkByLogical() {
  static const std::map<Lookup, int> table = buildVkTable();
  return table;
}

// Qt names a few keys differently from the table's logical keys: Shift+Tab arrives as Backtab,
// AltGr and the Super keys are their own keys, and a shifted punctuation key reports the shifted
// symbol (US layout). Each is folded onto the key it is.
RemoteKey canonical(RemoteKey key) {
  switch (key.qtKey) {
    case Qt::Key_Backtab:
      key.qtKey = Qt::Key_Tab;
      break;
    case Qt::Key_AltGr:
      key.qtKey = Qt::Key_Alt;
      // Set whatever side the caller gave, because AltGr is the right-hand Alt.
      key.side = KeySide::Right;
      break;
    case Qt::Key_Super_L:
      key.qtKey = Qt::Key_Meta;
      key.side = KeySide::Left;
      break;
    case Qt::Key_Super_R:
      key.qtKey = Qt::Key_Meta;
      key.side = KeySide::Right;
      break;
    default:
      break;
  }
  // Keypad symbols are keys of their own and stay as they are. Shift+8 on the main row arrives as
  // Asterisk and becomes 8, while the keypad's asterisk has to remain Multiply.
  if (!key.keypad) {
    static const std::map<int, int> shifted = {
        {Qt::Key_Colon, Qt::Key_Semicolon},
        {Qt::Key_Plus, Qt::Key_Equal},
        {Qt::Key_Less, Qt::Key_Comma},
        {Qt::Key_Underscore, Qt::Key_Minus},
        {Qt::Key_Greater, Qt::Key_Period},
        {Qt::Key_Question, Qt::Key_Slash},
        {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft},
        {Qt::Key_BraceLeft, Qt::Key_BracketLeft},
        {Qt::Key_Bar, Qt::Key_Backslash},
        {Qt::Key_BraceRight, Qt::Key_BracketRight},
        {Qt::Key_QuoteDbl, Qt::Key_Apostrophe},
        {Qt::Key_Exclam, Qt::Key_1},
        {Qt::Key_At, Qt::Key_2},
        {Qt::Key_NumberSign, Qt::Key_3},
        {Qt::Key_Dollar, Qt::Key_4},
        {Qt::Key_Percent, Qt::Key_5},
        {Qt::Key_AsciiCircum, Qt::Key_6},
        {Qt::Key_Ampersand, Qt::Key_7},
        {Qt::Key_Asterisk, Qt::Key_8},
        {Qt::Key_ParenLeft, Qt::Key_9},
        {Qt::Key_ParenRight, Qt::Key_0},
    };
    if (auto it = shifted.find(key.qtKey); it != shifted.end()) key.qtKey = it->second;
  }
  const bool paired = key.qtKey == Qt::Key_Shift || key.qtKey == Qt::Key_Control ||
                      key.qtKey == Qt::Key_Alt || key.qtKey == Qt::Key_Meta;
  // The table has no modifier entry without a side, so an unknown side counts as left. Other keys
  // lose theirs, because remoteKeyFromEvent marks ordinary keys as left too and their entries
  // carry None.
  if (paired && key.side == KeySide::None) key.side = KeySide::Left;
  if (!paired) key.side = KeySide::None;
  return key;
}

}  // namespace

QString RemoteKey::label() const {
  // Qt key codes below Key_Escape are character codes; from there on they name keys that have no
  // character.
  if (qtKey <= 0 || qtKey >= Qt::Key_Escape) return {};
  return QString(QChar(char16_t(qtKey)));
}

std::optional<int> logicalKeyToWindowsVk(const RemoteKey& raw) {
  const RemoteKey key = canonical(raw);
  const auto& table = vkByLogical();
  if (auto it = table.find({key.qtKey, key.keypad, key.side}); it != table.end()) return it->second;
  // A keypad key that is not a keypad entry (Home with Num Lock off) is the key itself.
  if (key.keypad) {
    if (auto it = table.find({key.qtKey, false, key.side}); it != table.end()) return it->second;
  }
  // A keypad key gets no label, so one without an entry is not mistaken for a main-row key.
  // Upper-casing can lengthen a text (ß becomes SS), which the size check then rejects.
  const QString label = key.keypad ? QString() : key.label().toUpper();
  if (label.size() == 1) {
    const char16_t c = label.at(0).unicode();
    // For Key_7 the label is "7", the offset 7 and the result Digit0 + 7.
    if (c >= u'0' && c <= u'9') return win_vk::Digit0 + (c - u'0');
    if (c >= u'A' && c <= u'Z') return win_vk::KeyA + (c - u'A');
  }
  return std::nullopt;
}

bool isAlwaysVkLogicalKey(const RemoteKey& raw) {
  // Folding first makes Backtab count as Tab and AltGr as Alt. Letters, digits and punctuation
  // give false even though they have a code.
  switch (canonical(raw).qtKey) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Insert:
    case Qt::Key_CapsLock:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
      return true;
    default:
      // The same F1 to F12 range as in the table; canonical() leaves these keys unchanged, so the
      // raw key will do.
      return raw.qtKey >= Qt::Key_F1 && raw.qtKey <= Qt::Key_F12;
  }
}

bool isAlwaysVkPhysicalKey(uint32_t usage) {
  using namespace hid_usage;
  return usage == Backspace || usage == Delete || usage == Enter || usage == KeypadEnter || usage == Tab ||
         usage == Escape || usage == Space;
}

// Covers the same seven keys as isAlwaysVkPhysicalKey, so a key added there needs its keycode
// here; 0 stands for any other key. Keypad Enter is evdev 96, hence 104.
uint32_t physicalUsageFromX11Keycode(uint32_t keycode) {
  // X keycodes are the kernel's evdev codes plus 8, the same on every layout.
  switch (keycode) {
    case 9:
      return hid_usage::Escape;
    case 22:
      return hid_usage::Backspace;
    case 23:
      return hid_usage::Tab;
    case 36:
      return hid_usage::Enter;
    case 65:
      return hid_usage::Space;
    case 104:
      return hid_usage::KeypadEnter;
    case 119:
      return hid_usage::Delete;
    default:
      return 0;
  }
}

RemoteKey remoteKeyFromEvent(const QKeyEvent& event) {
  RemoteKey key;
  key.qtKey = event.key();
  // This flag is what separates the keypad's 5 from the main row's 5, as Qt reports Key_5 for
  // both.
  key.keypad = event.modifiers().testFlag(Qt::KeypadModifier);
  key.physicalUsage = physicalUsageFromX11Keycode(event.nativeScanCode());
  // X11 keysyms of the right-hand modifiers (Shift_R, Control_R, Meta_R, Alt_R, Super_R,
  // ISO_Level3_Shift); the left-hand ones and everything else count as left.
  switch (event.nativeVirtualKey()) {
    case 0xffe2:
    case 0xffe4:
    case 0xffe8:
    case 0xffea:
    case 0xffec:
    case 0xfe03:
      key.side = KeySide::Right;
      break;
    default:
      // Harmless for keys that have no side, since canonical() clears it before the lookup.
      key.side = KeySide::Left;
      break;
  }
  return key;
}

}  // namespace halvoren
