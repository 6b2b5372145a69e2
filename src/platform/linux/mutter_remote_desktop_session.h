#pragma once

#include "platform/linux/gio_bus.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace halvoren {

// One monitor of the compositor as its display configuration reports it.
struct MutterMonitor {
  QString connector;  // "Meta-0", "DP-1"…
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

// How the compositor treats the pointer in the streams of a session.
enum class MutterCursorMode : uint { hidden = 0, embedded = 1, metadata = 2 };

// A remote-desktop session of the GNOME compositor with a screen-cast session linked to it, one
// stream per monitor. Capture and input share it: the compositor places absolute pointer
// motion on a stream of the same session, so a separate injector session could not point.
//
// Every monitor is recorded when the session opens, because the compositor accepts streams only
// before the session starts, and switching the shared monitor then costs no new session.
// Nothing here asks the user: the compositor's own API is reachable by any client of the
// user's session bus.
class MutterRemoteDesktopSession {
 public:
  ~MutterRemoteDesktopSession();
  MutterRemoteDesktopSession(const MutterRemoteDesktopSession&) = delete;
  MutterRemoteDesktopSession& operator=(const MutterRemoteDesktopSession&) = delete;

  // nullptr (with *error) when the compositor's API is missing or refuses. Blocks up to a few
  // seconds for the compositor to announce its streams.
  static std::shared_ptr<MutterRemoteDesktopSession> open(MutterCursorMode cursorMode,
                                                          QString* error = nullptr);

  // In the compositor's order; the capture source "screen:N:0" is monitors()[N].
  const std::vector<MutterMonitor>& monitors() const { return _monitors; }
  // The PipeWire node carrying monitors()[index].
  std::optional<quint32> pipeWireNode(int index) const;
  MutterCursorMode cursorMode() const { return _cursorMode; }

  // Input, posted without waiting (in order). x, y in the monitor's layout units.
  void notifyPointerMotionAbsolute(int monitorIndex, double x, double y);
  void notifyPointerButton(int evdevButton, bool pressed);
  // axis 0 vertical, 1 horizontal; positive steps go down or right.
  void notifyPointerAxisDiscrete(uint axis, int steps);
  // Smooth scrolling in the compositor's pixel-like units; positive goes down or right.
  void notifyPointerAxis(double dx, double dy);
  void notifyKeyboardKeysym(uint keysym, bool pressed);
  void notifyKeyboardKeycode(uint evdevKeycode, bool pressed);

  // Input calls not yet answered, and those the compositor refused (with the last refusal).
  int pendingCalls() const;
  int failedCalls() const;
  QString lastFailure() const;

 private:
  struct Stream {
    QString path;
    std::optional<quint32> node;
  };
  struct CallState {
    int pending = 0;
    int failed = 0;
    QString lastFailure;
  };

  MutterRemoteDesktopSession() = default;
  void _notify(const char* method, GVariant* parameters);

  GioBus _bus;
  QString _remotePath;
  QString _castPath;
  std::vector<MutterMonitor> _monitors;
  std::vector<Stream> _streams;
  MutterCursorMode _cursorMode = MutterCursorMode::hidden;
  bool _started = false;
  // Shared with the reply callbacks, which may run after the session is gone.
  std::shared_ptr<CallState> _calls = std::make_shared<CallState>();
};

}  // namespace halvoren
