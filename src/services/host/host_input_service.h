#pragma once

#include "core/async/task.h"
#include "platform/desktop_access_report.h"
#include "platform/input_injector.h"
#include "services/session/host_input.h"
#include "services/session/screen_capture_permission.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace halvoren {

class PluginRegistry;

// What the rest of the application uses for remote input on the host: the two permissions,
// binding the captured screen, and the injection operations the control channel calls. Without
// a backend (none registered or none could start) injection does nothing and both permissions
// read as missing. The operations are virtual so tests of callers can record them. A host session
// reaches it as its HostInput, screen sharing as its ScreenCapturePermission.
class HostInputService : public HostInput, public ScreenCapturePermission {
 public:
  explicit HostInputService(std::unique_ptr<InputInjector> backend,
                            std::unique_ptr<DesktopAccessReport> access = nullptr);
  ~HostInputService() override;

  HostInputService(const HostInputService&) = delete;
  HostInputService& operator=(const HostInputService&) = delete;

  // The backend the native runner registered first that could start (its choice is logged).
  static std::unique_ptr<HostInputService> fromRegistry(const PluginRegistry& plugins);

  // True when input can already be injected; otherwise asks for it and returns false.
  virtual bool ensureHostInputPermission();
  // True when the screen can already be captured; otherwise asks, then reports the state after asking.
  bool ensureHostScreenCapturePermission() override;
  virtual Task<void> openHostInputPermissionSettings();
  Task<void> openHostScreenCapturePermissionSettings() override;
  // The current state, for status rows that redraw often; never asks.
  virtual bool isAccessibilityTrusted();
  virtual bool isScreenCaptureGranted();
  // Which backend serves capture and input and what the user must do; none where the platform
  // is known when building (macOS).
  std::optional<DesktopAccess> desktopAccess();
  bool platformRefusesInput() override;
  bool platformRefusesCapture() override;

  // Called by screen sharing before capture (no frame size) and again once the track reports
  // its size.
  void bindCaptureScreen(const QStringList& sourceIds, const std::optional<QString>& sourceId,
                         std::optional<int> frameWidth = std::nullopt,
                         std::optional<int> frameHeight = std::nullopt) override;
  // When an agent session ends: positions map onto the primary display until the next bind, and
  // every button and key still held for the departed viewer is released (a viewer that dropped
  // mid-press must not leave the host with a stuck modifier or a drag that never ends).
  void clearCaptureBinding() override;

  void moveNormalized(double x, double y) override;
  void mouseButton(const QString& action, const QString& button) override;
  void mouseWheel(int delta, bool horizontal) override;
  void keyEvent(bool down, int keyCode) override;
  void typeText(const QString& text) override;
  // Lets go of every button and key still held for the viewer.
  virtual void releaseAll();

  bool hasBackend() const { return _backend != nullptr; }

 private:
  std::unique_ptr<InputInjector> _backend;
  std::unique_ptr<DesktopAccessReport> _access;
};

}  // namespace halvoren
