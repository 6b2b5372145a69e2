#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace halvoren {

// Which family of desktop backends (capture and input together) serves this session. Capture
// and input must come from the same family: under Wayland an X11 injector reaches only the
// XWayland clients, and the compositor ties injected pointer positions to its own streams.
enum class DesktopBackendKind {
  x11,     // XShm capture, XTest input
  mutter,  // the GNOME compositor's own remote-desktop and screen-cast API, no dialog
  portal,  // the desktop portal's ScreenCast and RemoteDesktop, with the user's consent
  none,
};

QString desktopBackendName(DesktopBackendKind kind);

// The session variables the choice reads.
struct DesktopSessionEnvironment {
  QString waylandDisplay;  // WAYLAND_DISPLAY
  QString sessionType;     // XDG_SESSION_TYPE
  QString x11Display;      // DISPLAY

  bool isWayland() const;
  static DesktopSessionEnvironment fromProcess(const QProcessEnvironment& env);
};

// What the session bus offers. portal*Version is the interface's `version` property, 0 when the
// portal or that interface is absent.
struct DesktopServiceProbe {
  bool mutterRemoteDesktop = false;
  bool mutterScreenCast = false;
  uint portalScreenCastVersion = 0;
  uint portalRemoteDesktopVersion = 0;
};

struct DesktopBackendChoice {
  DesktopBackendKind kind = DesktopBackendKind::none;
  // One line per candidate passed over, in probing order, saying why.
  QStringList refusals;
};

// On a Wayland session: the compositor's own API, then the portal, never X11 (even with an
// XWayland DISPLAY present). Elsewhere X11 when a display is set. The probe is only consulted on
// Wayland sessions.
DesktopBackendChoice chooseDesktopBackend(const DesktopSessionEnvironment& env,
                                          const DesktopServiceProbe& probe);

// Asks the session bus which of the services above answer. Every service missing when the bus
// cannot be reached.
DesktopServiceProbe probeSessionBus();

// Writes the choice and each refusal to the log under the registry's tag style.
void logDesktopBackendChoice(const DesktopBackendChoice& choice);

}  // namespace halvoren
