#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace halvoren {

// Remote control of this host's input as a session drives it: the viewer's pointer, wheel, keys
// and text, and which captured screen the pointer positions land on. HostInputService implements
// it over the platform's InputInjector backend; tests record it. The operations and their
// argument order are the injector's own; the session only decodes messages and forwards them. All calls come
// from the event loop and return before the next message is handled, so events keep their order.
class HostInput {
 public:
  virtual ~HostInput() = default;

  // x, y: 0..1 across the captured display (the injector clamps).
  virtual void moveNormalized(double x, double y) = 0;
  // action: "down" or "up"; button: "left", "right" or "middle".
  virtual void mouseButton(const QString& action, const QString& button) = 0;
  // delta: wheel units, 120 per notch, sign passed through.
  virtual void mouseWheel(int delta, bool horizontal) = 0;
  // keyCode: a Windows virtual-key code.
  virtual void keyEvent(bool down, int keyCode) = 0;
  virtual void typeText(const QString& text) = 0;

  // Binds pointer coordinates to the captured screen (screen sharing calls it) and forgets that
  // binding when a host session ends.
  virtual void bindCaptureScreen(const QStringList& sourceIds, const std::optional<QString>& sourceId,
                                 std::optional<int> frameWidth, std::optional<int> frameHeight) = 0;
  virtual void clearCaptureBinding() = 0;

  // The platform keeps this host's input from being injected (a Wayland desktop that refused, or
  // whose dialog nobody approved), so the viewer can be told why its input does nothing.
  virtual bool platformRefusesInput() { return false; }
};

}  // namespace halvoren
