#include "services/host/host_input_service.h"

#include "platform/plugin_registry.h"

namespace halvoren {

HostInputService::HostInputService(std::unique_ptr<InputInjector> backend,
                                   std::unique_ptr<DesktopAccessReport> access)
    : _backend(std::move(backend)), _access(std::move(access)) {}

HostInputService::~HostInputService() = default;

std::unique_ptr<HostInputService> HostInputService::fromRegistry(const PluginRegistry& plugins) {
  // The injector first: on Wayland opening it is what decides the input's state.
  auto backend = plugins.create<InputInjector>("input");
  std::unique_ptr<DesktopAccessReport> access;
  if (!plugins.names<DesktopAccessReport>().empty()) access = plugins.create<DesktopAccessReport>("desktop");
  return std::make_unique<HostInputService>(std::move(backend), std::move(access));
}

bool HostInputService::ensureHostInputPermission() {
  if (!_backend) return false;
  if (_backend->isAccessibilityTrusted()) return true;
  _backend->requestAccessibilityPermission();
  return false;
}

bool HostInputService::ensureHostScreenCapturePermission() {
  // A Wayland desktop asks in its own dialog when the session opens; there is nothing to ask here.
  if (const auto access = desktopAccess(); access && access->isWayland()) return isScreenCaptureGranted();
  if (!_backend) return false;
  if (_backend->isScreenCaptureGranted()) return true;
  _backend->requestScreenCapturePermission();
  return _backend->isScreenCaptureGranted();
}

Task<void> HostInputService::openHostInputPermissionSettings() {
  if (_backend) co_await _backend->openAccessibilitySettings();
}

Task<void> HostInputService::openHostScreenCapturePermissionSettings() {
  if (_backend) co_await _backend->openScreenCaptureSettings();
}

bool HostInputService::isAccessibilityTrusted() {
  return _backend && _backend->isAccessibilityTrusted();
}

bool HostInputService::isScreenCaptureGranted() {
  // On Wayland the picture has a session of its own, granted or not whatever became of input.
  if (const auto access = desktopAccess(); access && access->isWayland())
    return access->capture != DesktopConsent::refused;
  return _backend && _backend->isScreenCaptureGranted();
}

std::optional<DesktopAccess> HostInputService::desktopAccess() {
  if (!_access) return std::nullopt;
  return _access->current();
}

bool HostInputService::platformRefusesInput() {
  const auto access = desktopAccess();
  return access && access->isWayland() && (access->input == DesktopConsent::refused || !_backend);
}

bool HostInputService::platformRefusesCapture() {
  const auto access = desktopAccess();
  return access && access->isWayland() && access->capture == DesktopConsent::refused;
}

void HostInputService::bindCaptureScreen(const QStringList& sourceIds, const std::optional<QString>& sourceId,
                                         std::optional<int> frameWidth, std::optional<int> frameHeight) {
  if (_backend) _backend->bindCapture(CaptureBinding{sourceIds, sourceId, frameWidth, frameHeight});
}

void HostInputService::clearCaptureBinding() {
  if (!_backend) return;
  _backend->releaseAll();
  _backend->clearCaptureBinding();
}

void HostInputService::moveNormalized(double x, double y) {
  if (_backend) _backend->moveNormalized(x, y);
}

void HostInputService::mouseButton(const QString& action, const QString& button) {
  if (_backend) _backend->mouseButton(action, button);
}

void HostInputService::mouseWheel(int delta, bool horizontal) {
  if (_backend) _backend->mouseWheel(delta, horizontal);
}

void HostInputService::keyEvent(bool down, int keyCode) {
  if (_backend) _backend->keyEvent(down, keyCode);
}

void HostInputService::typeText(const QString& text) {
  if (_backend) _backend->typeText(text);
}

void HostInputService::releaseAll() {
  if (_backend) _backend->releaseAll();
}

}  // namespace halvoren
