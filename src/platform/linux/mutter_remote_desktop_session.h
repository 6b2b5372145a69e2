#pragma once

#include "platform/linux/gio_bus.h"
#include "platform/linux/remote_desktop_session.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace halvoren {

// How the compositor treats the pointer in the streams of a session.
enum class MutterCursorMode : uint { hidden = 0, embedded = 1, metadata = 2 };

// A remote-desktop session of the GNOME compositor with a screen-cast session linked to it, one
// stream per monitor.
//
// Every monitor is recorded when the session opens, because the compositor accepts streams only
// before the session starts, and switching the shared monitor then costs no new session.
// Nothing here asks the user: the compositor's own API is reachable by any client of the
// user's session bus.
class MutterRemoteDesktopSession final : public RemoteDesktopSession {
 public:
  ~MutterRemoteDesktopSession() override;
  MutterRemoteDesktopSession(const MutterRemoteDesktopSession&) = delete;
  MutterRemoteDesktopSession& operator=(const MutterRemoteDesktopSession&) = delete;

  // nullptr (with *error) when the compositor's API is missing or refuses. Blocks up to a few
  // seconds for the compositor to announce its streams.
  static std::shared_ptr<MutterRemoteDesktopSession> open(MutterCursorMode cursorMode,
                                                          QString* error = nullptr);

  // In the compositor's order; the capture source "screen:N:0" is monitors()[N].
  const std::vector<SessionMonitor>& monitors() const override { return _monitors; }
  // The PipeWire node carrying monitors()[index].
  std::optional<quint32> pipeWireNode(int index) const override;
  MutterCursorMode cursorMode() const { return _cursorMode; }
  bool cursorEmbedded() const override { return _cursorMode == MutterCursorMode::embedded; }

  void notifyPointerMotionAbsolute(int monitorIndex, double x, double y) override;
  void notifyPointerButton(int evdevButton, bool pressed) override;
  void notifyPointerAxisDiscrete(uint axis, int steps) override;
  void notifyPointerAxis(double dx, double dy) override;
  void notifyKeyboardKeysym(uint keysym, bool pressed) override;
  void notifyKeyboardKeycode(uint evdevKeycode, bool pressed) override;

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
  std::vector<SessionMonitor> _monitors;
  std::vector<Stream> _streams;
  MutterCursorMode _cursorMode = MutterCursorMode::hidden;
  bool _started = false;
  // Shared with the reply callbacks, which may run after the session is gone.
  std::shared_ptr<CallState> _calls = std::make_shared<CallState>();
};

}  // namespace halvoren
