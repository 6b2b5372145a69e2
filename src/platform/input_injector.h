#pragma once

#include "core/async/task.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace halvoren {

// One display in the global desktop coordinate space (origin at the top-left of the desktop,
// y growing downward), in the units the backend posts pointer events in.
struct DisplayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const DisplayRect&) const = default;
};

// What the capture side tells the injector about the screen it shares, so normalized pointer
// positions land on that screen.
struct CaptureBinding {
  // Screen source ids in the order the capture source list reports them.
  QStringList sourceIds;
  // The source being captured, when one was chosen.
  std::optional<QString> sourceId;
  // Size of the captured video once the track reports it.
  std::optional<int> frameWidth;
  std::optional<int> frameHeight;
};

// Turns a viewer's input into real events of the local desktop. A backend that cannot reach its
// system facilities stays usable: injection does nothing and permission checks report false.
// Called from the event loop thread only.
class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // x, y in 0..1 across the bound display (clamped). While a button is held, moves are drags.
  virtual void moveNormalized(double x, double y) = 0;
  // action "down" or "up" (anything else is ignored); button "right", "middle", anything else is
  // the left button. Pressed at the last moved-to position.
  virtual void mouseButton(const QString& action, const QString& button) = 0;
  // 120 units per notch; positive is up (vertical) or left (horizontal). 0 is ignored.
  virtual void mouseWheel(int delta, bool horizontal) = 0;
  // Windows virtual-key code; codes the backend does not know are ignored.
  virtual void keyEvent(bool down, int windowsKeyCode) = 0;
  // Types every code point of the text, whatever the keyboard layout.
  virtual void typeText(const QString& text) = 0;
  // Releases every button and key this injector holds down. A viewer that vanishes mid-press
  // would otherwise leave the host with a stuck button or modifier.
  virtual void releaseAll() = 0;

  virtual std::optional<DisplayRect> primaryDisplay() = 0;
  // In the order the system reports its displays, which is also the order of the capture
  // source list.
  virtual std::vector<DisplayRect> listDisplays() = 0;
  virtual void bindCapture(const CaptureBinding& binding) = 0;
  // Back to the primary display until capture binds again.
  virtual void clearCaptureBinding() = 0;

  virtual bool isAccessibilityTrusted() = 0;
  virtual void requestAccessibilityPermission() = 0;
  virtual Task<void> openAccessibilitySettings() = 0;
  virtual bool isScreenCaptureGranted() = 0;
  virtual bool requestScreenCapturePermission() = 0;
  virtual Task<void> openScreenCaptureSettings() = 0;
};

}  // namespace halvoren
