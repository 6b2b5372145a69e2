/*
 * Translates Windows virtual-key codes to macOS key codes through one constant hash map that is
 * built on first use and then shared by the lookup and the size query. A code that is not in the
 * map gives an empty optional, so callers can tell "no such key" from a real result. That matters
 * because 0 is a valid macOS code.
 */
#include "platform/macos/mac_key_table.h"

#include <unordered_map>

namespace halvoren::macos {

namespace {
// The map is a function-local static, so it is built once, on the first call, and later calls
// return the same object.
const std::unordered_map<int, int>& table() {
  static const std::unordered_map<int, int> t = {
      {8, 51},
      {9, 48},
      {13, 36},
      {20, 57},
      {27, 53},
      {32, 49},
      {37, 123},
      {38, 126},
      {39, 124},
      {40, 125},
      {45, 114},
      {46, 117},
      {91, 55},
      {92, 54},
      {106, 67},
      {107, 69},
      {109, 78},
      {110, 65},
      {111, 75},
      {160, 56},
      {161, 60},
      {162, 59},
      {163, 62},
      {164, 58},
      {165, 61},
      {186, 41},
      {187, 24},
      {188, 43},
      {189, 27},
      {190, 47},
      {191, 44},
      {192, 50},
      {219, 33},
      {220, 42},
      {221, 30},
      {222, 39},
      // digits 0–9
      {48, 29},
      {49, 18},
      {50, 19},
      {51, 20},
      {52, 21},
      {53, 23},
      {54, 22},
      {55, 26},
      {56, 28},
      {57, 25},
      // letters A–Z
      {65, 0},
      {66, 11},
      {67, 8},
      {68, 2},
      {69, 14},
      {70, 3},
      {71, 5},
      {72, 4},
      {73, 34},
      {74, 38},
      {75, 40},
      {76, 37},
      {77, 46},
      {78, 45},
      {79, 31},
      {80, 35},
      {81, 12},
      {82, 15},
      {83, 1},
      {84, 17},
      {85, 32},
      {86, 9},
      {87, 13},
      {88, 7},
      {89, 16},
      {90, 6},
      // keypad 0–9
      {96, 82},
      {97, 83},
      {98, 84},
      {99, 85},
      {100, 86},
      {101, 87},
      {102, 88},
      {103, 89},
      {104, 91},
      {105, 92},
      // F1–F12
      {112, 122},
      {113, 120},
      {114, 99},
      {115, 118},
      {116, 96},
      {117, 97},
      {118, 98},
      {119, 100},
      {120, 101},
      {121, 109},
      {122, 103},
      {123, 111},
      // Page Up, Page Down, End, Home: the viewer sends them, so the host types them too.
      {33, 116},
      {34, 121},
      {35, 119},
      {36, 115},
  };
  return t;
}
}  // namespace

// Test the optional itself, not the number in it: 65 (A) yields 0, which is a hit, while 16 has no
// entry and yields nullopt.
std::optional<int> windowsVkToMac(int vk) {
  const auto& t = table();
  auto it = t.find(vk);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// Counts distinct Windows codes, so a repeated key in the list would not raise it.
int macKeyTableSize() {
  return static_cast<int>(table().size());
}

}  // namespace halvoren::macos
