#pragma once

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "platform/input_injector.h"
#include "platform/macos/mac_cg_api.h"
#include "platform/macos/mac_libraries.h"
#include "platform/pointer_rules.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <set>

namespace halvoren {

// Input injection on macOS: CoreGraphics events posted into the HID event stream, with the
// frameworks reached by absolute path at run time. The first operation that needs them loads
// them, once; when that fails every injection does nothing and every permission reads false
// for the life of this object (which is what happens on a system that is not macOS).
class MacosInputInjector final : public InputInjector {
 public:
  static constexpr const char* kCoreGraphicsPath =
      "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
  static constexpr const char* kCoreFoundationPath =
      "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
  static constexpr const char* kApplicationServicesPath =
      "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";

  // Event types and tap of the CoreGraphics event interface.
  enum EventType : int32_t {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
    OtherMouseDragged = 27,
  };
  static constexpr uint32_t kHidEventTap = 0;
  static constexpr uint32_t kScrollUnitLine = 1;

  // Opens a System Settings URL; true when the opening program exited with 0. Throwing or false
  // moves on to the next URL.
  using UrlOpener = std::function<Task<bool>(QString url)>;

  static const QStringList& accessibilitySettingsUrls();
  static const QStringList& screenCaptureSettingsUrls();

  MacosInputInjector(std::unique_ptr<macos::MacLibraries> libraries, UrlOpener opener);
  ~MacosInputInjector() override;
  MacosInputInjector(const MacosInputInjector&) = delete;
  MacosInputInjector& operator=(const MacosInputInjector&) = delete;

  // The real frameworks, with URLs opened by /usr/bin/open.
  static std::unique_ptr<MacosInputInjector> createSystem(Clock& clock = systemClock());

  void moveNormalized(double x, double y) override;
  void mouseButton(const QString& action, const QString& button) override;
  void mouseWheel(int delta, bool horizontal) override;
  void keyEvent(bool down, int windowsKeyCode) override;
  void typeText(const QString& text) override;
  void releaseAll() override;

  std::optional<DisplayRect> primaryDisplay() override;
  std::vector<DisplayRect> listDisplays() override;
  void bindCapture(const CaptureBinding& binding) override;
  void clearCaptureBinding() override;

  bool isAccessibilityTrusted() override;
  void requestAccessibilityPermission() override;
  Task<void> openAccessibilitySettings() override;
  bool isScreenCaptureGranted() override;
  bool requestScreenCapturePermission() override;
  Task<void> openScreenCaptureSettings() override;

 private:
  // Loads the frameworks on first use; true when the event functions are bound.
  bool ensure();
  template <class Fn>
  Fn lookup(void* library, const char* name);
  pointer_rules::MappedPoint mapped(double nx, double ny);
  void postMouse(int32_t type, const pointer_rules::MappedPoint& at, int32_t button);
  void postScroll(int32_t wheel1, int32_t wheel2);
  void postKey(uint16_t macKeyCode, bool down);
  void postUnicode(const uint16_t* units, int64_t count);

  std::unique_ptr<macos::MacLibraries> _libraries;
  UrlOpener _opener;
  bool _loadAttempted = false;
  void* _coreGraphics = nullptr;
  void* _coreFoundation = nullptr;
  void* _applicationServices = nullptr;
  std::optional<macos::CgApi> _api;

  std::optional<DisplayRect> _bound;
  pointer_rules::PointerState _pointer;
  std::set<uint16_t> _heldKeys;  // macOS key codes sent down and not yet up

  TaskScope _scope;  // last: settings openers started without awaiting
};

}  // namespace halvoren
