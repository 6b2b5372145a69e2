/*
 * Drives an InputInjector that it owns, with method bodies that match those of HostInputService.
 * Calls go straight through without queueing or translating, so events reach the backend in the
 * order the caller makes them. A null backend is a valid state: input calls then do nothing and
 * permission checks return false.
 */
#include "services/input/input_inject.h"

#include "platform/plugin_registry.h"

namespace halvoren {

InputInject::InputInject(std::unique_ptr<InputInjector> backend) : _backend(std::move(backend)) {}

InputInject::~InputInject() = default;

std::unique_ptr<InputInject> InputInject::fromRegistry(const PluginRegistry& plugins) {
  return std::make_unique<InputInject>(plugins.create<InputInjector>("input"));
}

// False covers two cases: there is no backend, or access was missing and has just been asked for.
// Callers have to call again to learn the outcome.
bool InputInject::ensureHostInputPermission() {
  if (!_backend) return false;
  if (_backend->isAccessibilityTrusted()) return true;
  _backend->requestAccessibilityPermission();
  return false;
}

// The request is made only when access is missing, and the result is the state read after it, not
// a promise that the user has answered.
bool InputInject::ensureHostScreenCapturePermission() {
  if (!_backend) return false;
  if (_backend->isScreenCaptureGranted()) return true;
  _backend->requestScreenCapturePermission();
  return _backend->isScreenCaptureGranted();
}

Task<void> InputInject::openHostInputPermissionSettings() {
  if (_backend) co_await _backend->openAccessibilitySettings();
}

Task<void> InputInject::openHostScreenCapturePermissionSettings() {
  if (_backend) co_await _backend->openScreenCaptureSettings();
}

bool InputInject::isAccessibilityTrusted() {
  return _backend && _backend->isAccessibilityTrusted();
}

bool InputInject::isScreenCaptureGranted() {
  return _backend && _backend->isScreenCaptureGranted();
}

// An absent source or frame size is handed on as an empty optional, so the backend can tell
// unknown from zero.
void InputInject::bindCaptureScreen(const QStringList& sourceIds, const std::optional<QString>& sourceId,
                                    std::optional<int> frameWidth, std::optional<int> frameHeight) {
  if (_backend) _backend->bindCapture(CaptureBinding{sourceIds, sourceId, frameWidth, frameHeight});
}

void InputInject::clearCaptureBinding() {
  if (!_backend) return;
  _backend->releaseAll();
  _backend->clearCaptureBinding();
}

void InputInject::moveNormalized(double x, double y) {
  if (_backend) _backend->moveNormalized(x, y);
}

void InputInject::mouseButton(const QString& action, const QString& button) {
  if (_backend) _backend->mouseButton(action, button);
}

void InputInject::mouseWheel(int delta, bool horizontal) {
  if (_backend) _backend->mouseWheel(delta, horizontal);
}

void InputInject::keyEvent(bool down, int keyCode) {
  if (_backend) _backend->keyEvent(down, keyCode);
}

void InputInject::typeText(const QString& text) {
  if (_backend) _backend->typeText(text);
}

// Leaves the capture binding in place, unlike clearCaptureBinding, so input can continue on the
// same screen afterwards.
void InputInject::releaseAll() {
  if (_backend) _backend->releaseAll();
}

}  // namespace halvoren
