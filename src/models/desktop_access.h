#pragma once

#include <initializer_list>

namespace halvoren {

// Which backend serves the host's screen capture and input.
enum class DesktopAccessBackend {
  x11,              // an X11 session: the X server's picture and XTEST
  gnomeCompositor,  // GNOME on Wayland: the compositor's own remote-desktop API
  desktopPortal,    // another Wayland desktop: the desktop portal
  none,             // a Wayland session that offers neither
};

// What the user must do before the host captures or injects.
enum class DesktopConsent {
  notNeeded,     // nothing: it works unattended
  once,          // approve the platform's dialog the first time; later sessions restore it
  everySession,  // the platform shows its dialog each time the host starts its session
  refused,       // the platform refused, or nobody approved its dialog
};

struct DesktopAccess {
  DesktopAccessBackend backend = DesktopAccessBackend::x11;
  DesktopConsent capture = DesktopConsent::notNeeded;
  DesktopConsent input = DesktopConsent::notNeeded;

  bool isWayland() const { return backend != DesktopAccessBackend::x11; }
  // The platform keeps the host from serving an unattended session: a dialog every time, or
  // a refusal.
  bool platformLimits() const {
    for (DesktopConsent c : {capture, input})
      if (c == DesktopConsent::everySession || c == DesktopConsent::refused) return true;
    return false;
  }
  bool operator==(const DesktopAccess&) const = default;
};

}  // namespace halvoren
