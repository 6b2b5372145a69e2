#pragma once

#include "services/viewer/remote_key_map.h"

#include <QEvent>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <set>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace halvoren {

class HostIme;

// What input capture needs from the tab that owns it.
struct ViewerInputHooks {
  // Hands one input message to the session's input sender; the owner drops it without a session.
  std::function<void(const QJsonObject&)> send;
  // The tab's focus call-back (makes the tab the active one).
  std::function<void()> focusTab;
  // Keyboard focus for the tab's own focus target.
  std::function<void()> focusKeyboard;
  std::function<void()> toggleFullscreen;
  // Pushes the local clipboard to the remote (before a Ctrl+V reaches it).
  std::function<void()> syncClipboard;
  // True while a text field of the application has the keyboard focus; by default the focused
  // object is asked whether it takes text input.
  std::function<bool()> localEditableHasFocus;
  // False while the keys typed are meant for something drawn over the tab or beside it (a
  // dialog, a sheet, a menu or completion list, another window of the application); unset, the
  // tab is taken to own them.
  std::function<bool()> keysBelongToTab;
};

// When input may go to the host: the tab is connected, active and not view-only.
struct InputGate {
  bool viewOnly = false;
  bool connected = false;
  bool active = false;

  bool open() const { return !viewOnly && connected && active; }
  bool operator==(const InputGate&) const = default;
};

// Turns pointer, wheel and key events over a viewer tab into input messages for the host. Takes
// the toolkit's events as they come, so a view only passes them through. Moves are coalesced to
// one per drawn frame (frameDrawn is the tick); a button always carries the pointer to its own
// position first. While the tab wants the keyboard, an application-wide key filter is installed
// and HostIme locks the local input source. The filter lets every key pass, and the input source
// goes back to the user, while a local text field has the focus or something else of the
// application is over the tab (keysBelongToTab). Every button and key sent down is sent up again
// when the tab loses the gate or the keys, the application loses focus, or the capture goes away.
// Event loop only.
class ViewerInputCapture : public QObject {
  Q_OBJECT
 public:
  static constexpr int kWheelNotch = 120;
  static constexpr int kMaxPanWheel = 240;

  ViewerInputCapture(HostIme& ime, ViewerInputHooks hooks, QObject* parent = nullptr);
  ~ViewerInputCapture() override;

  // The parts of the hooks that belong to the screen showing the tab (keyboard focus, full
  // screen, clipboard push); the screen exists only after the connection made this object.
  void setScreenHooks(std::function<void()> focusKeyboard, std::function<void()> toggleFullscreen,
                      std::function<void()> syncClipboard, std::function<bool()> keysBelongToTab = {});

  // Releases whatever is held when the gate closes, then hooks or unhooks the keyboard.
  void setGate(InputGate gate);
  InputGate gate() const { return _gate; }
  // The remote picture size the renderer reports (0 × 0 while unknown).
  void setVideoSize(int width, int height);

  // Pointer over the video view; viewSize is the view's size in the events' coordinates.
  void mousePress(const QMouseEvent& event, QSizeF viewSize);
  void mouseMove(const QMouseEvent& event, QSizeF viewSize);
  void mouseRelease(const QMouseEvent& event, QSizeF viewSize);
  void pointerCancel();
  void pointerLeave();
  void wheel(const QWheelEvent& event);
  // A frame was drawn: sends the move waiting for it, if any.
  void frameDrawn();

  // The decision for one key event; true when it is consumed.
  bool dispatchRemoteKey(const QKeyEvent& event);
  bool dispatchRemoteKey(QEvent::Type type, bool autoRepeat, const RemoteKey& key, const QString& text,
                         Qt::KeyboardModifiers modifiers);

  // Sends up for every button and key the host still holds down.
  void releaseHeld();

  void syncKeyCapture();
  bool wantKeyCapture() const { return _gate.open(); }
  bool keysHooked() const { return _keysHooked; }
  std::optional<QPointF> localPointer() const { return _localPointer; }

  // A trackpad pan component in pixels, positive down/right, as a wheel delta of the opposite sign.
  static int panDeltaToWheel(double delta);

 signals:
  // Where the local cursor is drawn, in view coordinates; absent hides it.
  void localPointerChanged(std::optional<QPointF> position);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sendMove(QPointF position, QSizeF viewSize, bool immediate);
  void flushPendingMove();
  void trackLocalPointer(std::optional<QPointF> position);
  void sendWheelDelta(int delta, bool horizontal);
  void sendWheelFromPan(QPointF pan);
  void sendButton(const QString& button, bool down);
  void sendKey(int code, bool down);
  void send(const QJsonObject& message);
  bool onHardwareKey(const QKeyEvent& event);
  bool localEditableHasFocus() const;
  // The gate is open and the keys typed now are the tab's.
  bool keysForHost() const;
  void onFocusMoved();
  void hookKeys();
  void unhookKeys();
  void onApplicationStateChanged(Qt::ApplicationState state);

  HostIme& _ime;
  ViewerInputHooks _hooks;
  InputGate _gate;
  int _videoWidth = 0;
  int _videoHeight = 0;
  std::optional<QPointF> _pendingMove;
  bool _flushScheduled = false;
  std::optional<QString> _pressedButton;
  std::set<int> _heldKeys;  // key codes sent down and not yet up
  std::optional<QPointF> _localPointer;
  bool _keysHooked = false;
  bool _imeLocked = false;
};

}  // namespace halvoren
