#include "platform/linux/remote_desktop_input_injector.h"

#include "platform/linux/remote_desktop_session.h"
#include "platform/linux/x11_key_table.h"

#include <QDebug>

#include <algorithm>
#include <cstdlib>

namespace halvoren {

namespace {

// Linux input event codes (linux/input-event-codes.h), which the compositor takes for buttons.
constexpr int kBtnLeft = 0x110;
constexpr int kBtnRight = 0x111;
constexpr int kBtnMiddle = 0x112;

int evdevButton(pointer_rules::PointerButton button) {
  switch (button) {
    case pointer_rules::PointerButton::Right:
      return kBtnRight;
    case pointer_rules::PointerButton::Middle:
      return kBtnMiddle;
    case pointer_rules::PointerButton::Left:
      break;
  }
  return kBtnLeft;
}

// The compositor's smooth scroll counts about ten units per wheel notch.
constexpr double kSmoothUnitsPerNotch = 10.0;

}  // namespace

RemoteDesktopInputInjector::RemoteDesktopInputInjector(std::shared_ptr<RemoteDesktopSession> session)
    : _session(std::move(session)) {}

RemoteDesktopInputInjector::RemoteDesktopInputInjector(RemoteDesktopSessionSource source)
    : _source(std::move(source)) {}

RemoteDesktopSession* RemoteDesktopInputInjector::_live() {
  if (!_session && _source) _session = _source();
  return _session.get();
}

RemoteDesktopInputInjector::~RemoteDesktopInputInjector() {
  releaseAll();
}

std::vector<DisplayRect> RemoteDesktopInputInjector::listDisplays() {
  std::vector<DisplayRect> out;
  RemoteDesktopSession* session = _live();
  if (!session) return out;
  for (const SessionMonitor& m : session->monitors())
    out.push_back(DisplayRect{double(m.x), double(m.y), double(m.width), double(m.height)});
  return out;
}

std::optional<DisplayRect> RemoteDesktopInputInjector::primaryDisplay() {
  RemoteDesktopSession* session = _live();
  if (!session) return std::nullopt;
  const auto& monitors = session->monitors();
  if (monitors.empty()) return std::nullopt;
  const SessionMonitor* chosen = &monitors.front();
  for (const SessionMonitor& m : monitors)
    if (m.primary) chosen = &m;
  return DisplayRect{double(chosen->x), double(chosen->y), double(chosen->width), double(chosen->height)};
}

void RemoteDesktopInputInjector::bindCapture(const CaptureBinding& binding) {
  _bound = pointer_rules::chooseCaptureDisplay(
      listDisplays(), [this] { return primaryDisplay(); }, binding);
}

void RemoteDesktopInputInjector::clearCaptureBinding() {
  _bound.reset();
  if (!_source) return;
  // The viewer's session ended: what it held is let go, then the session (the next viewer's
  // may see another monitor layout).
  releaseAll();
  _session.reset();
}

int RemoteDesktopInputInjector::_monitorIndexOf(RemoteDesktopSession& session,
                                                const std::optional<DisplayRect>& display) const {
  if (!display) return -1;
  const auto& monitors = session.monitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const SessionMonitor& m = monitors[i];
    if (DisplayRect{double(m.x), double(m.y), double(m.width), double(m.height)} == *display) return int(i);
  }
  return -1;
}

void RemoteDesktopInputInjector::_pointerTo(double nx, double ny) {
  RemoteDesktopSession* session = _live();
  if (!session) return;
  const auto display = _bound ? _bound : primaryDisplay();
  const int index = _monitorIndexOf(*session, display);
  if (index < 0) return;
  const auto p = pointer_rules::toGlobal(nx, ny, display);
  // The compositor takes positions inside the stream, whose origin is the monitor's corner.
  // The last pixel is the far edge: 1.0 must stay on this monitor.
  const double x = std::min(p.x - p.area.x, p.area.width - 1);
  const double y = std::min(p.y - p.area.y, p.area.height - 1);
  session->notifyPointerMotionAbsolute(index, std::max(0.0, x), std::max(0.0, y));
}

void RemoteDesktopInputInjector::moveNormalized(double x, double y) {
  _pointer.x = pointer_rules::clampUnit(x);
  _pointer.y = pointer_rules::clampUnit(y);
  _pointerTo(_pointer.x, _pointer.y);
}

void RemoteDesktopInputInjector::mouseButton(const QString& action, const QString& button) {
  const bool down = action == QLatin1String("down");
  if (!down && action != QLatin1String("up")) return;
  const auto which = pointer_rules::pointerButtonFromName(button);
  RemoteDesktopSession* session = _live();
  if (!session) return;
  _pointerTo(_pointer.x, _pointer.y);
  session->notifyPointerButton(evdevButton(which), down);
  _pointer.setPressed(which, down);
}

void RemoteDesktopInputInjector::mouseWheel(int delta, bool horizontal) {
  RemoteDesktopSession* session = _live();
  if (delta == 0 || !session) return;
  // Positive is up / left as the viewer sends it; the compositor's positive is down / right.
  const uint axis = horizontal ? 1 : 0;
  if (delta % pointer_rules::kWheelUnitsPerLine == 0) {
    session->notifyPointerAxisDiscrete(axis, -pointer_rules::wheelLines(delta));
    return;
  }
  // A high-resolution wheel or a touchpad: as much scrolling as it moved, not a whole notch.
  const double units = -double(delta) / pointer_rules::kWheelUnitsPerLine * kSmoothUnitsPerNotch;
  const double bounded = std::clamp(units, -pointer_rules::kMaxWheelLines * kSmoothUnitsPerNotch,
                                    pointer_rules::kMaxWheelLines * kSmoothUnitsPerNotch);
  if (horizontal)
    session->notifyPointerAxis(bounded, 0);
  else
    session->notifyPointerAxis(0, bounded);
}

void RemoteDesktopInputInjector::keyEvent(bool down, int windowsKeyCode) {
  RemoteDesktopSession* session = _live();
  if (!session) return;
  if (!down) {
    auto held = _heldKeys.find(windowsKeyCode);
    if (held == _heldKeys.end()) return;
    session->notifyKeyboardKeysym(uint(held->second), false);
    _heldKeys.erase(held);
    return;
  }
  const auto candidates = x11_keys::keysymsForWindowsVk(windowsKeyCode);
  if (candidates.empty()) return;
  // The compositor maps a keysym through its own layout; the first candidate is the best one.
  const auto keysym = candidates.front();
  _heldKeys[windowsKeyCode] = keysym;
  session->notifyKeyboardKeysym(uint(keysym), true);
}

void RemoteDesktopInputInjector::typeText(const QString& text) {
  RemoteDesktopSession* session = _live();
  if (!session) return;
  for (char32_t cp : text.toUcs4()) {
    const auto keysym = x11_keys::keysymForCodePoint(cp);
    if (keysym == x11_keys::kNoSymbol) continue;
    session->notifyKeyboardKeysym(uint(keysym), true);
    session->notifyKeyboardKeysym(uint(keysym), false);
  }
}

void RemoteDesktopInputInjector::releaseAll() {
  // Only a held session can hold anything: nothing is opened to release nothing.
  RemoteDesktopSession* session = _session.get();
  if (session)
    for (const auto& [vk, keysym] : _heldKeys) session->notifyKeyboardKeysym(uint(keysym), false);
  _heldKeys.clear();
  using pointer_rules::PointerButton;
  for (auto b : {PointerButton::Left, PointerButton::Right, PointerButton::Middle}) {
    const bool held = (b == PointerButton::Left && _pointer.left) ||
                      (b == PointerButton::Right && _pointer.right) ||
                      (b == PointerButton::Middle && _pointer.middle);
    if (held && session) session->notifyPointerButton(evdevButton(b), false);
    _pointer.setPressed(b, false);
  }
}

// A session that opened was granted what it streams; input only where the user allowed it (the
// portal may hand out the picture alone). The compositor's own sessions, opened per viewer,
// need no grant.
bool RemoteDesktopInputInjector::isAccessibilityTrusted() {
  return !_session || _session->acceptsInput();
}

void RemoteDesktopInputInjector::requestAccessibilityPermission() {}

Task<void> RemoteDesktopInputInjector::openAccessibilitySettings() {
  qDebug() << "[input] no input permission settings for a Wayland remote-desktop session";
  co_return;
}

bool RemoteDesktopInputInjector::isScreenCaptureGranted() {
  return true;
}

bool RemoteDesktopInputInjector::requestScreenCapturePermission() {
  return true;
}

Task<void> RemoteDesktopInputInjector::openScreenCaptureSettings() {
  qDebug() << "[input] no screen capture settings for a Wayland remote-desktop session";
  co_return;
}

}  // namespace halvoren
