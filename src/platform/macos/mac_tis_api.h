#pragma once

#include "platform/macos/mac_cg_api.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvoren::macos {

// The Text Input Sources functions of Carbon and the CoreFoundation functions that go with them,
// bound once, together. Input sources, arrays and strings are CoreFoundation objects.
struct TisApi {
  CFTypeRef (*copyCurrentKeyboardInputSource)() = nullptr;
  int32_t (*selectInputSource)(CFTypeRef source) = nullptr;
  CFTypeRef (*copyInputSourceForLanguage)(CFTypeRef language) = nullptr;
  CFTypeRef (*copyInputSourceList)(CFTypeRef properties, uint8_t includeAllInstalled) = nullptr;
  CFTypeRef (*getInputSourceProperty)(CFTypeRef source, CFTypeRef key) = nullptr;
  void (*release)(CFTypeRef object) = nullptr;
  // A list entry handed to the caller must outlive the list, so it is retained first.
  CFTypeRef (*retain)(CFTypeRef object) = nullptr;
  int64_t (*arrayGetCount)(CFTypeRef array) = nullptr;
  CFTypeRef (*arrayGetValueAtIndex)(CFTypeRef array, int64_t index) = nullptr;
  CFTypeRef (*stringCreateWithCString)(CFTypeRef allocator, const char* bytes, uint32_t encoding) = nullptr;
  const char* (*stringGetCStringPtr)(CFTypeRef string, uint32_t encoding) = nullptr;
  uint8_t (*booleanGetValue)(CFTypeRef boolean) = nullptr;

  // An ASCII-capable source the caller owns one reference to, or null: the "en" source when it
  // is ASCII-capable, else the first enabled source with a preferred layout identifier, else the
  // first ASCII-capable enabled source.
  CFTypeRef findAsciiInputSource() const;
  bool isAsciiCapable(CFTypeRef source) const;
  CFTypeRef cfString(const char* text) const;
  std::optional<std::string> cfStringValue(CFTypeRef string) const;
};

}  // namespace halvoren::macos
