#pragma once

namespace halvoren {

// What became of a request to darken the host's screens.
enum class PrivacyBlackout {
  applied,
  // The display system offers no way to darken the monitors without changing the capture.
  unsupported,
  // It offers one, but it did not take (or the ramps in force could not be kept to restore).
  failed,
};

// Darkens every monitor of the host for people in front of it while a viewer asks for privacy,
// without changing what screen capture reads. Restoring when not dark does nothing. A backend
// puts back what a process that died dark left behind when it is created. Loop thread only.
class PrivacyScreen {
 public:
  virtual ~PrivacyScreen() = default;
  virtual PrivacyBlackout darken() = 0;
  virtual void restore() = 0;
  virtual bool dark() const = 0;
};

}  // namespace halvoren
