#include "services/viewer/viewer_input_capture.h"

#include "core/protocol/message_types.h"
#include "core/protocol/win_key_codes.h"
#include "services/viewer/host_ime.h"
#include "services/viewer/letterbox_mapper.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

namespace halvoren {
namespace {

const QString kLeft = QStringLiteral("left");
const QString kRight = QStringLiteral("right");
const QString kMiddle = QStringLiteral("middle");

// Asks the focused object synchronously whether it accepts input-method text. Without a GUI
// application or a focused object the answer is false, and keys may go to the host.
bool focusedObjectTakesText() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  QObject* focus = app ? app->focusObject() : nullptr;
  if (!focus) return false;
  QInputMethodQueryEvent query(Qt::ImEnabled);
  QCoreApplication::sendEvent(focus, &query);
  return query.value(Qt::ImEnabled).toBool();
}

}  // namespace

ViewerInputCapture::ViewerInputCapture(HostIme& ime, ViewerInputHooks hooks, QObject* parent)
    : QObject(parent), _ime(ime), _hooks(std::move(hooks)) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this,
            &ViewerInputCapture::onApplicationStateChanged);
    // A dialog, popup or text field taking the keys takes them from the host at once, held
    // keys included, and gives the input source back.
    connect(app, &QGuiApplication::focusObjectChanged, this, &ViewerInputCapture::onFocusMoved);
    connect(app, &QGuiApplication::focusWindowChanged, this, &ViewerInputCapture::onFocusMoved);
  }
}

ViewerInputCapture::~ViewerInputCapture() {
  unhookKeys();
}

void ViewerInputCapture::setScreenHooks(std::function<void()> focusKeyboard,
                                        std::function<void()> toggleFullscreen,
                                        std::function<void()> syncClipboard,
                                        std::function<bool()> keysBelongToTab) {
  _hooks.keysBelongToTab = std::move(keysBelongToTab);
  _hooks.focusKeyboard = std::move(focusKeyboard);
  _hooks.toggleFullscreen = std::move(toggleFullscreen);
  _hooks.syncClipboard = std::move(syncClipboard);
}

// The order matters: releases go out under the old gate, and syncKeyCapture must run after the
// assignment because it reads the new one.
void ViewerInputCapture::setGate(InputGate gate) {
  if (_gate.open() && !gate.open()) {
    // Whatever the host still holds would stay pressed there: a stuck Ctrl or a drag that
    // never ends. The session is still there at this point, so the ups can go out.
    releaseHeld();
    // flushPendingMove does not check for an active tab, so a move left here by a tab that has
    // just become inactive would still go out with the next frame.
    _pendingMove.reset();
    trackLocalPointer(std::nullopt);
  }
  _gate = gate;
  syncKeyCapture();
}

void ViewerInputCapture::setVideoSize(int width, int height) {
  _videoWidth = width;
  _videoHeight = height;
}

void ViewerInputCapture::mousePress(const QMouseEvent& event, QSizeF viewSize) {
  // Focus is requested before the gate is checked, so a click on a view-only or disconnected tab
  // still selects it.
  if (_hooks.focusTab) _hooks.focusTab();
  if (_hooks.focusKeyboard) _hooks.focusKeyboard();
  if (_gate.viewOnly || !_gate.connected) return;
  sendMove(event.position(), viewSize, true);
  const Qt::MouseButtons bits = event.buttons() | event.button();
  // Right wins over middle, and whatever else is pressed counts as left: a side button on its own
  // is reported as left.
  const QString& button = bits.testFlag(Qt::RightButton)    ? kRight
                          : bits.testFlag(Qt::MiddleButton) ? kMiddle
                                                            : kLeft;
  _pressedButton = button;
  sendButton(button, true);
}

void ViewerInputCapture::mouseMove(const QMouseEvent& event, QSizeF viewSize) {
  sendMove(event.position(), viewSize, false);
}

void ViewerInputCapture::mouseRelease(const QMouseEvent& event, QSizeF viewSize) {
  if (_gate.viewOnly || !_gate.active) return;
  sendMove(event.position(), viewSize, true);
  // A release without a recorded press is sent as left.
  const QString button = _pressedButton.value_or(kLeft);
  _pressedButton.reset();
  sendButton(button, false);
}

// Sends the up for a press whose release will not arrive. Clearing _pressedButton first makes a
// second call do nothing.
void ViewerInputCapture::pointerCancel() {
  if (!_pressedButton) return;
  const QString button = *_pressedButton;
  _pressedButton.reset();
  sendButton(button, false);
}

void ViewerInputCapture::pointerLeave() {
  trackLocalPointer(std::nullopt);
}

void ViewerInputCapture::wheel(const QWheelEvent& event) {
  if (!_gate.open()) return;
  // The toolkit counts up and left as positive; the rules below take the scroll direction
  // (down and right positive), as a pan or a wheel moves the content.
  if (!event.pixelDelta().isNull()) {
    // Pixel deltas from a trackpad are scaled by distance, while the angle deltas below give one
    // notch per event.
    sendWheelFromPan(-QPointF(event.pixelDelta()));
    return;
  }
  const double dx = -event.angleDelta().x();
  const double dy = -event.angleDelta().y();
  // One axis is sent per event, the larger one, with ties going to vertical. For example, an angle
  // delta of (0, 120) gives dy = -120 and sends +120 as a vertical wheel.
  if (std::abs(dy) >= std::abs(dx) && dy != 0) {
    sendWheelDelta(dy > 0 ? -kWheelNotch : kWheelNotch, false);
  } else if (dx != 0) {
    sendWheelDelta(dx > 0 ? -kWheelNotch : kWheelNotch, true);
  }
}

void ViewerInputCapture::frameDrawn() {
  // A button press may already have flushed the move this frame was scheduled for;
  // flushPendingMove then finds nothing and sends nothing.
  if (!_flushScheduled) return;
  _flushScheduled = false;
  flushPendingMove();
}

void ViewerInputCapture::sendMove(QPointF position, QSizeF viewSize, bool immediate) {
  if (!_gate.open()) {
    trackLocalPointer(std::nullopt);
    return;
  }
  const auto normalized = LetterboxMapper::toNormalized(position, viewSize, _videoWidth, _videoHeight);
  // With no normalized position the local cursor is hidden and nothing new is queued, but a move
  // already waiting is kept for the next frame.
  if (!normalized) {
    trackLocalPointer(std::nullopt);
    return;
  }
  trackLocalPointer(position);
  // A newer position replaces the waiting one, so three moves between two frames send just the
  // third.
  _pendingMove = normalized;
  if (immediate) {
    flushPendingMove();
  } else {
    _flushScheduled = true;
  }
}

void ViewerInputCapture::flushPendingMove() {
  if (!_pendingMove) return;
  if (_gate.viewOnly || !_gate.connected) {
    _pendingMove.reset();
    return;
  }
  const QPointF at = *_pendingMove;
  _pendingMove.reset();
  QJsonObject message{{"type", control_type::mouseMove}, {"x", at.x()}, {"y", at.y()}};
  send(message);
}

void ViewerInputCapture::trackLocalPointer(std::optional<QPointF> position) {
  // Listeners hear of changes only; repeated hides or an unmoved pointer emit nothing.
  if (_localPointer == position) return;
  _localPointer = position;
  emit localPointerChanged(position);
}

void ViewerInputCapture::sendWheelDelta(int delta, bool horizontal) {
  if (delta == 0 || !_gate.open()) return;
  QJsonObject message{{"type", control_type::mouseWheel}, {"delta", delta}, {"horizontal", horizontal}};
  send(message);
}

void ViewerInputCapture::sendWheelFromPan(QPointF pan) {
  if (std::abs(pan.y()) >= std::abs(pan.x()) && pan.y() != 0) {
    sendWheelDelta(panDeltaToWheel(pan.y()), false);
  } else if (pan.x() != 0) {
    sendWheelDelta(panDeltaToWheel(pan.x()), true);
  }
}

int ViewerInputCapture::panDeltaToWheel(double delta) {
  if (delta == 0) return 0;
  // Twelve wheel units per pixel, kept within 1 to 240 so that a tiny pan still scrolls and a fast
  // one is capped. A pan of 5 gives -60, a pan of -30 gives 360, capped to +240, and a pan of 0.01
  // rounds to 0 and is raised to give -1.
  const int magnitude = std::clamp(int(std::lround(std::abs(delta) * 12)), 1, kMaxPanWheel);
  return delta > 0 ? -magnitude : magnitude;
}

// Does not check the gate: callers decide, and releaseHeld relies on ups getting through while the
// gate is closing.
void ViewerInputCapture::sendButton(const QString& button, bool down) {
  QJsonObject message{{"type", control_type::mouseButton},
                      {"button", button},
                      {"action", down ? QStringLiteral("down") : QStringLiteral("up")}};
  send(message);
}

void ViewerInputCapture::sendKey(int code, bool down) {
  // A set, so the repeated downs of a held key leave one entry and need one up.
  if (down) {
    _heldKeys.insert(code);
  } else {
    _heldKeys.erase(code);
  }
  QJsonObject message{{"type", control_type::key}, {"keyCode", code}, {"down", down}};
  send(message);
}

void ViewerInputCapture::send(const QJsonObject& message) {
  if (_hooks.send) _hooks.send(message);
}

void ViewerInputCapture::releaseHeld() {
  const std::set<int> keys = std::move(_heldKeys);
  // A moved-from set has no guaranteed content, so it is emptied explicitly; otherwise old codes
  // could be released again later.
  _heldKeys.clear();
  for (int code : keys) {
    QJsonObject message{{"type", control_type::key}, {"keyCode", code}, {"down", false}};
    send(message);
  }
  pointerCancel();
}

bool ViewerInputCapture::dispatchRemoteKey(const QKeyEvent& event) {
  return dispatchRemoteKey(event.type(), event.isAutoRepeat(), remoteKeyFromEvent(event), event.text(),
                           event.modifiers());
}

// Decides between a key code and a text message. Modifier combinations, releases, keys without a
// character and plain ASCII try the key code first; other text, such as "é" typed without Ctrl,
// Alt or Meta, goes out as text. The result is false only when the gate is closed, so a key that
// produces no message is still consumed and does not act locally.
bool ViewerInputCapture::dispatchRemoteKey(QEvent::Type type, bool autoRepeat, const RemoteKey& key,
                                           const QString& text, Qt::KeyboardModifiers modifiers) {
  if (!_gate.open()) return false;
  const bool up = type == QEvent::KeyRelease;
  const bool firstDown = !up && !autoRepeat;
  if (key.qtKey == Qt::Key_F11) {
    // Full screen is this computer's; its repeat and release must not reach the host either.
    if (firstDown && _hooks.toggleFullscreen) _hooks.toggleFullscreen();
    return true;
  }
  // The clipboard push is started before the V is sent. Auto-repeat does not push it again.
  if (firstDown && key.qtKey == Qt::Key_V && modifiers.testFlag(Qt::ControlModifier) &&
      _hooks.syncClipboard) {
    _hooks.syncClipboard();
  }
  const bool modifierHeld = bool(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  const bool hasCharacter = !text.isEmpty();
  bool keyPath = isAlwaysVkLogicalKey(key) || isAlwaysVkPhysicalKey(key.physicalUsage) || modifierHeld ||
                 !hasCharacter || up;
  if (!keyPath) {
    keyPath = true;
    // One character above 127 is enough to send the whole string as text.
    for (char32_t c : text.toUcs4()) keyPath = keyPath && c <= 127;
  }
  if (keyPath) {
    std::optional<int> code = logicalKeyToWindowsVk(key);
    // Backspace overrides whatever the logical mapping returned, while Delete and Space below just
    // fill in when it returned nothing.
    if (key.physicalUsage == hid_usage::Backspace || key.qtKey == Qt::Key_Backspace) code = win_vk::Back;
    if (!code && key.physicalUsage == hid_usage::Delete) code = win_vk::Delete;
    if (!code && key.physicalUsage == hid_usage::Space) code = win_vk::Space;
    if (code) {
      sendKey(*code, !up);
      return true;
    }
    // Without a key code, a shortcut, a release or a key with no character has nothing that could
    // be sent as text.
    if (modifierHeld || !hasCharacter || up) return true;
    const char32_t first = text.toUcs4().value(0);
    // Control characters are swallowed here, for example 27 or 127; a printable one from 32 to 126
    // continues as text.
    if (first < 32 || first > 126) return true;
  }
  QJsonObject message{{"type", control_type::text}, {"text", text}};
  send(message);
  return true;
}

bool ViewerInputCapture::onHardwareKey(const QKeyEvent& event) {
  if (!keysForHost()) {
    // Focus moves are not the only way keys change hands (a completion list opens without
    // one): whatever the host still holds goes up before the key goes elsewhere.
    if (!_heldKeys.empty()) releaseHeld();
    return false;
  }
  return dispatchRemoteKey(event);
}

bool ViewerInputCapture::keysForHost() const {
  if (!wantKeyCapture() || localEditableHasFocus()) return false;
  return !_hooks.keysBelongToTab || _hooks.keysBelongToTab();
}

void ViewerInputCapture::onFocusMoved() {
  if (!_keysHooked) return;
  const bool ours = keysForHost();
  if (!ours) {
    if (!_heldKeys.empty()) releaseHeld();
    if (_imeLocked) {
      _imeLocked = false;
      _ime.unlock();
    }
  } else if (!_imeLocked) {
    _imeLocked = true;
    _ime.lockForRemote();
  }
}

bool ViewerInputCapture::localEditableHasFocus() const {
  return _hooks.localEditableHasFocus ? _hooks.localEditableHasFocus() : focusedObjectTakesText();
}

bool ViewerInputCapture::eventFilter(QObject* watched, QEvent* event) {
  if (_keysHooked) {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        if (onHardwareKey(*static_cast<QKeyEvent*>(event))) {
          event->accept();
          return true;
        }
        break;
      case QEvent::ShortcutOverride:
        // Claim the key before the application's shortcuts see it, so it arrives as a key press.
        if (keysForHost()) {
          event->accept();
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void ViewerInputCapture::syncKeyCapture() {
  if (wantKeyCapture()) {
    hookKeys();
  } else {
    unhookKeys();
  }
}

void ViewerInputCapture::hookKeys() {
  if (_keysHooked) return;
  QCoreApplication::instance()->installEventFilter(this);
  _keysHooked = true;
  _imeLocked = true;
  _ime.lockForRemote();
  if (_hooks.focusKeyboard) _hooks.focusKeyboard();
}

void ViewerInputCapture::unhookKeys() {
  if (!_keysHooked) return;
  if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
  _keysHooked = false;
  if (_imeLocked) _ime.unlock();
  _imeLocked = false;
}

void ViewerInputCapture::onApplicationStateChanged(Qt::ApplicationState state) {
  // Once another application has the focus, the key releases go there and would not be seen here.
  // The gate and the filter stay as they are, so input resumes on return.
  if (state != Qt::ApplicationActive) releaseHeld();
}

}  // namespace halvoren
