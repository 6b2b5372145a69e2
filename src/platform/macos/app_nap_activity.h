#pragma once

#include "platform/macos/mac_libraries.h"

#include <cstdint>
#include <memory>

namespace halvoren::macos {

// The few Objective-C runtime calls the activity needs, each with its exact prototype (a
// message send must be called through the prototype of the method it reaches).
class ObjcRuntime {
 public:
  virtual ~ObjcRuntime() = default;
  virtual void* getClass(const char* name) = 0;
  virtual void* selector(const char* name) = 0;
  // [receiver selector]
  virtual void* send(void* receiver, void* selector) = 0;
  // [receiver selector:text] with a C string argument
  virtual void* sendText(void* receiver, void* selector, const char* text) = 0;
  // [receiver selector:options reason:object]
  virtual void* sendOptionsObject(void* receiver, void* selector, std::uint64_t options, void* object) = 0;
};

// libobjc and Foundation opened by absolute path; nullptr where they do not exist.
std::unique_ptr<ObjcRuntime> openObjcRuntime(MacLibraries& libraries);

// Keeps the process out of App Nap for as long as it runs: a host must go on capturing and
// answering while its window is hidden or in the background. The activity allows idle system
// sleep and lets the display sleep, but turns off App Nap, timer throttling and sudden or
// automatic termination, and asks for latency-critical scheduling. It is never ended.
class AppNapActivity {
 public:
  // User-initiated work allowing idle system sleep, plus latency-critical.
  static constexpr std::uint64_t kOptions = 0xFF00EFFFFFULL;
  static constexpr const char* kReason = "Prevent App Nap for Remote Desktop Capture";

  explicit AppNapActivity(std::unique_ptr<ObjcRuntime> runtime);
  // Begins the activity once and keeps its token; false when there is no runtime or the
  // system refused.
  bool begin();
  bool active() const { return _token != nullptr; }

 private:
  std::unique_ptr<ObjcRuntime> _runtime;
  void* _token = nullptr;
};

}  // namespace halvoren::macos
