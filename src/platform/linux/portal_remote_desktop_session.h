#pragma once

#include "platform/linux/gio_bus.h"
#include "platform/linux/remote_desktop_session.h"

#include <QString>

#include <memory>
#include <vector>

namespace halvoren {

// How often the user must approve a portal session of some kind.
enum class PortalConsent {
  once,          // the portal keeps the choice: later sessions restore it with the token
  everySession,  // the portal's version cannot keep it: a dialog at every session
};

// ScreenCast keeps a choice from version 4, RemoteDesktop from version 2.
PortalConsent portalConsentFor(bool input, uint screenCastVersion, uint remoteDesktopVersion);

struct PortalSessionRequest {
  // A RemoteDesktop session (keyboard and pointer) with its monitors; else ScreenCast alone.
  bool input = true;
  bool embedCursor = false;
  // From the last session of this kind; empty for none (the dialog asks).
  QString restoreToken;
  uint screenCastVersion = 0;
  uint remoteDesktopVersion = 0;
  // How long the user may take over the dialog.
  int consentTimeoutMs = 120000;
};

enum class PortalRefusal {
  none,
  unreachable,  // no bus or no portal
  declined,     // the user closed or cancelled the dialog
  failed,       // the portal answered with an error
  timedOut,     // nobody answered the dialog in time
};

// A session of the desktop portal: CreateSession, SelectDevices (RemoteDesktop only),
// SelectSources (every monitor), Start (where the portal's dialog appears unless a restore
// token stands in for it) and OpenPipeWireRemote, each awaited on its Request's Response.
// The streams are PipeWire nodes reachable only through the connection the portal hands out.
//
// Opening blocks the calling thread on a private main context until the user answers, so the
// caller's loop is not re-entered meanwhile.
class PortalRemoteDesktopSession final : public RemoteDesktopSession {
 public:
  ~PortalRemoteDesktopSession() override;
  PortalRemoteDesktopSession(const PortalRemoteDesktopSession&) = delete;
  PortalRemoteDesktopSession& operator=(const PortalRemoteDesktopSession&) = delete;

  // nullptr with *refusal (and *error) when the portal is missing, refuses or nobody approves.
  static std::shared_ptr<PortalRemoteDesktopSession> open(const PortalSessionRequest& request,
                                                          PortalRefusal* refusal = nullptr,
                                                          QString* error = nullptr);

  // The token that restores this choice next time, to be stored in place of the one given (the
  // portal may hand out a new one each time), empty when the portal gives none.
  QString restoreToken() const { return _restoreToken; }
  PortalConsent consent() const { return _consent; }

  const std::vector<SessionMonitor>& monitors() const override { return _monitors; }
  std::optional<quint32> pipeWireNode(int index) const override;
  int pipeWireFd() const override { return _pipeWireFd; }
  bool cursorEmbedded() const override { return _cursorEmbedded; }
  bool acceptsInput() const override { return _pointer || _keyboard; }

  // Positions go to the stream of the monitor, in its layout units.
  void notifyPointerMotionAbsolute(int monitorIndex, double x, double y) override;
  void notifyPointerButton(int evdevButton, bool pressed) override;
  void notifyPointerAxisDiscrete(uint axis, int steps) override;
  void notifyPointerAxis(double dx, double dy) override;
  void notifyKeyboardKeysym(uint keysym, bool pressed) override;
  void notifyKeyboardKeycode(uint evdevKeycode, bool pressed) override;

  // Input calls the portal refused, with the last refusal.
  int failedCalls() const { return _calls->failed; }
  QString lastFailure() const { return _calls->lastFailure; }

 private:
  struct CallState {
    int failed = 0;
    QString lastFailure;
  };

  PortalRemoteDesktopSession() = default;
  void _notify(const char* method, GVariant* parameters, bool pointer);

  GioBus _bus;
  QString _sessionHandle;
  std::vector<SessionMonitor> _monitors;
  std::vector<quint32> _nodes;
  int _pipeWireFd = -1;
  bool _cursorEmbedded = false;
  bool _pointer = false;
  bool _keyboard = false;
  QString _restoreToken;
  PortalConsent _consent = PortalConsent::everySession;
  std::shared_ptr<CallState> _calls = std::make_shared<CallState>();
};

}  // namespace halvoren
