#pragma once

#include "core/async/clock.h"
#include "platform/input_injector.h"
#include "platform/pointer_rules.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

struct _XDisplay;

namespace halvoren {

// Input injection on an X display through the XTest extension. Positions land on the bound
// RandR monitor; keys go through the current keyboard layout; characters the layout cannot type
// are mapped for a while onto unused keycodes and the mapping is restored once typing pauses.
// While the viewer holds a key the server's own autorepeat is off for that key: the viewer sends
// its repeats itself.
class X11InputInjector final : public InputInjector {
 public:
  // Temporary keysym mappings are restored this long after the last use. Clients translate key
  // events with the mapping current when they read them, so restoring straight after the key
  // release would let a busy client see the old (empty) mapping.
  static constexpr Ms kTempKeysymIdle{2000};

  // nullptr when the display cannot be opened. An empty name means $DISPLAY.
  static std::unique_ptr<X11InputInjector> open(const QString& displayName, Clock& clock = systemClock());
  ~X11InputInjector() override;

  X11InputInjector(const X11InputInjector&) = delete;
  X11InputInjector& operator=(const X11InputInjector&) = delete;

  void moveNormalized(double x, double y) override;
  void mouseButton(const QString& action, const QString& button) override;
  void mouseWheel(int delta, bool horizontal) override;
  void keyEvent(bool down, int windowsKeyCode) override;
  void typeText(const QString& text) override;
  void releaseAll() override;

  std::optional<DisplayRect> primaryDisplay() override;
  std::vector<DisplayRect> listDisplays() override;
  void bindCapture(const CaptureBinding& binding) override;
  void clearCaptureBinding() override;

  bool isAccessibilityTrusted() override;
  void requestAccessibilityPermission() override;
  Task<void> openAccessibilitySettings() override;
  bool isScreenCaptureGranted() override;
  bool requestScreenCapturePermission() override;
  Task<void> openScreenCaptureSettings() override;

  // Returns once the X server has handled everything sent so far.
  void sync();
  // Keycodes currently carrying a temporary keysym.
  size_t temporaryKeysymCount() const { return _tempKeys.size(); }

 private:
  struct DisplayCloser {
    void operator()(_XDisplay* d) const;
  };
  using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;
  using KeyCodeValue = unsigned char;
  using KeySymValue = unsigned long;

  // The core keyboard mapping as last read, refreshed when the server reports a change.
  struct Keymap {
    int minKeycode = 0;
    int perKeycode = 0;
    std::vector<KeySymValue> syms;  // perKeycode entries per keycode from minKeycode on
    int keycodeCount() const { return perKeycode ? static_cast<int>(syms.size()) / perKeycode : 0; }
    KeySymValue at(int keycode, int column) const;
    void set(int keycode, KeySymValue a, KeySymValue b);
  };

  struct TempKey {
    KeyCodeValue keycode = 0;
    uint64_t lastUse = 0;
  };

  // A key as pressed for a Windows key code: a keysym found only on the second level of its key
  // (";" on a German layout) needs Shift around the press to arrive as itself.
  struct HeldKey {
    KeyCodeValue keycode = 0;
    bool shifted = false;
  };
  struct KeyboardState {
    unsigned mods = 0;
    int group = 0;
  };

  X11InputInjector(DisplayPtr display, Clock& clock);

  void pointerTo(double nx, double ny);
  void drainEvents();
  const Keymap& keymap();
  // Keycode typing `keysym` at the given shift level of the first group, 0 when none.
  KeyCodeValue layoutKeycode(KeySymValue keysym, int level);
  KeyCodeValue anyKeycode(KeySymValue keysym);
  HeldKey keyFor(const std::vector<KeySymValue>& candidates);
  void pressKey(const HeldKey& key);
  KeyboardState keyboardState();
  unsigned numLockMask();
  KeyCodeValue temporaryKeycode(KeySymValue keysym);
  void restoreTemporaryKeysyms();
  bool keyHeld(KeyCodeValue keycode) const;
  void suppressServerRepeat(KeyCodeValue keycode);
  void restoreServerRepeat(KeyCodeValue keycode);
  void tapKey(KeyCodeValue keycode);
  void typeCodePoint(char32_t cp, bool layoutUsable);
  bool layoutUsableNow();
  void flush();

  DisplayPtr _display;
  Clock& _clock;
  bool _hasXTest = false;
  bool _hasMonitors = false;
  bool _hasXkb = false;
  int _xkbEventBase = -1;

  pointer_rules::PointerState _pointer;
  std::optional<DisplayRect> _bound;
  std::map<int, HeldKey> _heldKeys;          // Windows key code → key pressed for it
  std::set<KeyCodeValue> _repeatSuppressed;  // keycodes whose server autorepeat is off while held

  Keymap _keymap;
  bool _keymapStale = true;
  std::map<KeySymValue, TempKey> _tempKeys;
  uint64_t _useCounter = 0;
  Timer _restoreTimer;
};

}  // namespace halvoren
