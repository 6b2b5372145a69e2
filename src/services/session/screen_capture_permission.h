#pragma once

#include "core/async/task.h"

namespace halvoren {

// The screen-capture permission as screen sharing uses it (the injector facade's two
// operations). Without one, capture counts as permitted.
class ScreenCapturePermission {
 public:
  virtual ~ScreenCapturePermission() = default;
  virtual bool ensureHostScreenCapturePermission() = 0;
  virtual Task<> openHostScreenCapturePermissionSettings() = 0;
  // The platform refused to capture (a Wayland desktop that refused, or whose dialog nobody
  // approved), as opposed to a permission the user can grant in settings.
  virtual bool platformRefusesCapture() { return false; }
};

}  // namespace halvoren
