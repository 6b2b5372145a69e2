#pragma once

#include "platform/input_injector.h"
#include "platform/linux/remote_desktop_session.h"
#include "platform/pointer_rules.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace halvoren {

// Input through the remote-desktop session that also captures (the GNOME compositor's own or
// the desktop portal's):
// absolute motion is placed on the stream of the shared monitor, keys go by keysym (the
// compositor finds the key in its current layout), wheel notches as discrete steps and finer
// wheel movement as smooth scrolling.
class RemoteDesktopInputInjector final : public InputInjector {
 public:
  // The session is kept for the injector's life (the portal's, which the user approved).
  explicit RemoteDesktopInputInjector(std::shared_ptr<RemoteDesktopSession> session);
  // A session is taken from the source on the first input or binding of a viewer's session and
  // let go when that session ends, so the compositor keeps nothing open between viewers (the
  // GNOME compositor's own). Capture shares it while both hold it.
  explicit RemoteDesktopInputInjector(RemoteDesktopSessionSource source);
  ~RemoteDesktopInputInjector() override;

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
  void _pointerTo(double nx, double ny);
  int _monitorIndexOf(RemoteDesktopSession& session, const std::optional<DisplayRect>& display) const;
  // The session to inject through, opened from the source when none is held; nullptr when the
  // backend refuses.
  RemoteDesktopSession* _live();

  std::shared_ptr<RemoteDesktopSession> _session;
  RemoteDesktopSessionSource _source;
  std::optional<DisplayRect> _bound;
  pointer_rules::PointerState _pointer;
  // Windows key code → the keysym pressed for it, so the release matches the press.
  std::map<int, unsigned long> _heldKeys;
};

}  // namespace halvoren
