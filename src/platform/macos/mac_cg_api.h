#pragma once

#include <cstdint>

// The C types and functions of CoreGraphics and CoreFoundation that input injection uses,
// declared here by value layout so nothing from the SDK is needed to build.
namespace halvoren::macos {

using CFTypeRef = const void*;

struct CGPoint {
  double x;
  double y;
};

struct CGRect {
  double x;
  double y;
  double width;
  double height;
};
static_assert(sizeof(CGRect) == 32, "CGRect crosses the C interface by value");

// Bound once, together, when the frameworks are first needed.
struct CgApi {
  void (*eventPost)(uint32_t tapLocation, CFTypeRef event) = nullptr;
  void (*release)(CFTypeRef object) = nullptr;
  CFTypeRef (*createMouseEvent)(CFTypeRef source, int32_t type, CGPoint position, int32_t button) = nullptr;
  CFTypeRef (*createScrollWheelEvent2)(CFTypeRef source, uint32_t units, uint32_t wheelCount, int32_t wheel1,
                                       int32_t wheel2, int32_t wheel3) = nullptr;
  CFTypeRef (*createKeyboardEvent)(CFTypeRef source, uint16_t keyCode, uint8_t keyDown) = nullptr;
  void (*keyboardSetUnicodeString)(CFTypeRef event, int64_t count, const uint16_t* units) = nullptr;
  uint32_t (*getActiveDisplayList)(uint32_t capacity, uint32_t* ids, uint32_t* count) = nullptr;
  CGRect (*displayBounds)(uint32_t displayId) = nullptr;
  uint32_t (*mainDisplayId)() = nullptr;
};

// Looked up on every permission call.
using PreflightScreenCaptureFn = uint8_t (*)();
using RequestScreenCaptureFn = uint8_t (*)();
using AxIsProcessTrustedFn = uint8_t (*)();
using AxIsProcessTrustedWithOptionsFn = uint8_t (*)(CFTypeRef options);
using CfStringCreateWithCStringFn = CFTypeRef (*)(CFTypeRef allocator, const char* bytes, uint32_t encoding);
using CfDictionaryCreateFn = CFTypeRef (*)(CFTypeRef allocator, const void** keys, const void** values,
                                           int64_t count, const void* keyCallBacks,
                                           const void* valueCallBacks);
using CfReleaseFn = void (*)(CFTypeRef object);

inline constexpr uint32_t kCFStringEncodingUtf8 = 0x08000100;

}  // namespace halvoren::macos
