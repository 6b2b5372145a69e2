#pragma once

// Windows virtual-key codes: the key numbering used on the wire for "key" input messages, by
// the viewer when it captures keys and by the host when it injects them.
namespace halvoren::win_vk {

inline constexpr int Back = 8;
inline constexpr int Tab = 9;
inline constexpr int Return = 13;
inline constexpr int Shift = 16;  // side-neutral; never sent, never injected
inline constexpr int Control = 17;
inline constexpr int Menu = 18;
inline constexpr int Capital = 20;
inline constexpr int Escape = 27;
inline constexpr int Space = 32;
inline constexpr int Prior = 33;  // Page Up
inline constexpr int Next = 34;   // Page Down
inline constexpr int End = 35;
inline constexpr int Home = 36;
inline constexpr int Left = 37;
inline constexpr int Up = 38;
inline constexpr int Right = 39;
inline constexpr int Down = 40;
inline constexpr int Insert = 45;
inline constexpr int Delete = 46;
inline constexpr int Digit0 = 48;  // '0'..'9' are 48..57
inline constexpr int Digit9 = 57;
inline constexpr int KeyA = 65;  // 'A'..'Z' are 65..90
inline constexpr int KeyZ = 90;
inline constexpr int LWin = 91;
inline constexpr int RWin = 92;
inline constexpr int Numpad0 = 96;  // keypad 0..9 are 96..105
inline constexpr int Numpad9 = 105;
inline constexpr int Multiply = 106;
inline constexpr int Add = 107;
inline constexpr int Subtract = 109;
inline constexpr int Decimal = 110;
inline constexpr int Divide = 111;
inline constexpr int F1 = 112;  // F1..F12 are 112..123
inline constexpr int F12 = 123;
inline constexpr int LShift = 160;
inline constexpr int RShift = 161;
inline constexpr int LControl = 162;
inline constexpr int RControl = 163;
inline constexpr int LMenu = 164;  // left Alt / Option
inline constexpr int RMenu = 165;
inline constexpr int Oem1 = 186;       // ;
inline constexpr int OemPlus = 187;    // =
inline constexpr int OemComma = 188;   // ,
inline constexpr int OemMinus = 189;   // -
inline constexpr int OemPeriod = 190;  // .
inline constexpr int Oem2 = 191;       // /
inline constexpr int Oem3 = 192;       // `
inline constexpr int Oem4 = 219;       // [
inline constexpr int Oem5 = 220;       // backslash
inline constexpr int Oem6 = 221;       // ]
inline constexpr int Oem7 = 222;       // '

}  // namespace halvoren::win_vk
