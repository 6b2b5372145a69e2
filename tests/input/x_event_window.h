#pragma once

#include <QString>

#include <memory>
#include <vector>

struct _XDisplay;

namespace halvoren::test {

// What the test window saw, in arrival order.
struct SeenEvent {
  enum Kind { Motion, ButtonDown, ButtonUp, KeyDown, KeyUp } kind;
  int rootX = 0;
  int rootY = 0;
  unsigned state = 0;        // modifier and button mask at the time of the event
  unsigned button = 0;       // ButtonDown/ButtonUp
  unsigned keycode = 0;      // KeyDown/KeyUp
  unsigned long keysym = 0;  // as the client's own keymap translates it, modifiers applied
};

// A borderless window over the whole screen of its own X connection, holding the keyboard
// focus and recording every pointer and key event it receives — the observer an application
// on the host would be.
class XEventWindow {
 public:
  explicit XEventWindow(const QString& displayName);
  ~XEventWindow();
  bool ok() const { return _window != 0; }

  // Everything received since the last call. Call after the injector has synced.
  std::vector<SeenEvent> take();
  // The first keysym the server's keymap currently gives the keycode (0 when none).
  unsigned long keysymOf(unsigned keycode);
  // The first keycode whose first keysym is `keysym` (0 when none).
  unsigned keycodeOf(unsigned long keysym);
  // Changes the server's keymap as another program (a layout switch) would.
  void setKeysyms(unsigned keycode, unsigned long lower, unsigned long upper);
  // The server's autorepeat timing for the keyboard, and whether a keycode repeats.
  void setAutoRepeatTiming(unsigned delayMs, unsigned intervalMs);
  bool autoRepeats(unsigned keycode);
  // Locks or unlocks Num Lock, as its key on the host's own keyboard would.
  void setNumLock(bool on);

 private:
  struct Closer {
    void operator()(_XDisplay* d) const;
  };
  std::unique_ptr<_XDisplay, Closer> _display;
  unsigned long _window = 0;
};

}  // namespace halvoren::test
