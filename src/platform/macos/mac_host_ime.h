#pragma once

#include "platform/ime_lock.h"
#include "platform/macos/mac_libraries.h"
#include "platform/macos/mac_tis_api.h"

#include <memory>
#include <optional>

namespace halvoren {

// The input-source lock on macOS: selects an ASCII-capable keyboard layout and later reselects
// the source that was current before. The frameworks are opened by absolute path on first use,
// once; when that fails (as on any other system) every operation does nothing.
class MacHostIme final : public ImeLock {
 public:
  static constexpr const char* kCarbonPath = "/System/Library/Frameworks/Carbon.framework/Carbon";
  static constexpr const char* kCoreFoundationPath =
      "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";

  explicit MacHostIme(std::unique_ptr<macos::MacLibraries> libraries);
  ~MacHostIme() override;
  MacHostIme(const MacHostIme&) = delete;
  MacHostIme& operator=(const MacHostIme&) = delete;

  static std::unique_ptr<MacHostIme> createSystem();

  void disable() override;
  void restore() override;
  bool hasSavedSource() const { return _saved != nullptr; }

 private:
  bool ensure();
  void clearSaved();

  std::unique_ptr<macos::MacLibraries> _libraries;
  bool _loadAttempted = false;
  void* _carbon = nullptr;
  void* _coreFoundation = nullptr;
  std::optional<macos::TisApi> _api;
  macos::CFTypeRef _saved = nullptr;  // owned reference
};

}  // namespace halvoren
