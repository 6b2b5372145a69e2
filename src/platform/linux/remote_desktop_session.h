#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvoren {

// One monitor a remote-desktop session streams.
struct SessionMonitor {
  QString connector;  // "Meta-0", "DP-1"…; empty where the service does not say
  QString name;       // what the user knows it by
  // Position and size in the compositor's layout, the units absolute pointer motion is given in.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // Pixels of its current mode: the size of the picture a stream of it carries.
  int pixelWidth = 0;
  int pixelHeight = 0;
  bool primary = false;
};

// A Wayland remote-desktop session that both captures (one PipeWire stream per monitor) and
// injects input placed on those streams. Capture and input share one: the compositor places
// absolute pointer motion on a stream of the same session, so a separate injector session could
// not point. The GNOME compositor's own API and the desktop portal each provide one.
class RemoteDesktopSession {
 public:
  virtual ~RemoteDesktopSession() = default;

  // The capture source "screen:N:0" is monitors()[N].
  virtual const std::vector<SessionMonitor>& monitors() const = 0;
  // The PipeWire node carrying monitors()[index].
  virtual std::optional<quint32> pipeWireNode(int index) const = 0;
  // The PipeWire connection the nodes are reached through (the session keeps it open), or -1 for
  // the user's PipeWire daemon.
  virtual int pipeWireFd() const { return -1; }
  // The pointer is drawn into the pictures.
  virtual bool cursorEmbedded() const = 0;
  // Whether input was granted; a portal session may carry the picture only.
  virtual bool acceptsInput() const { return true; }

  // Input, posted without waiting (in order). x, y in the monitor's layout units.
  virtual void notifyPointerMotionAbsolute(int monitorIndex, double x, double y) = 0;
  virtual void notifyPointerButton(int evdevButton, bool pressed) = 0;
  // axis 0 vertical, 1 horizontal; positive steps go down or right.
  virtual void notifyPointerAxisDiscrete(uint axis, int steps) = 0;
  // Smooth scrolling in the compositor's pixel-like units; positive goes down or right.
  virtual void notifyPointerAxis(double dx, double dy) = 0;
  virtual void notifyKeyboardKeysym(uint keysym, bool pressed) = 0;
  virtual void notifyKeyboardKeycode(uint evdevKeycode, bool pressed) = 0;
};

// Opens a session when asked, or hands out the one still open; nullptr when the backend refuses.
using RemoteDesktopSessionSource = std::function<std::shared_ptr<RemoteDesktopSession>()>;

}  // namespace halvoren
