#include "platform/linux/x11_input_injector.h"

#include "platform/linux/x11_capture_monitors.h"

#include "platform/linux/x11_key_table.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace halvoren {

namespace {

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
struct MonitorsDeleter {
  void operator()(XRRMonitorInfo* m) const {
    if (m) XRRFreeMonitors(m);
  }
};
struct ImageDeleter {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};

constexpr unsigned kButtonLeft = 1;
constexpr unsigned kButtonMiddle = 2;
constexpr unsigned kButtonRight = 3;
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;

unsigned xButton(pointer_rules::PointerButton b) {
  switch (b) {
    case pointer_rules::PointerButton::Right:
      return kButtonRight;
    case pointer_rules::PointerButton::Middle:
      return kButtonMiddle;
    case pointer_rules::PointerButton::Left:
      break;
  }
  return kButtonLeft;
}

// X positions are whole pixels. A normalized 1.0 lands on the display's last column/row, not on
// the first pixel of the neighbouring monitor.
int toPixel(double global, double origin, double extent) {
  const double lo = std::ceil(origin);
  const double hi = std::max(lo, std::ceil(origin + extent) - 1);
  // The small bias keeps 0.3 * 1000 from landing on 299 through rounding error.
  return static_cast<int>(std::clamp(std::floor(global + 1e-6), lo, hi));
}

}  // namespace

void X11InputInjector::DisplayCloser::operator()(_XDisplay* d) const {
  if (d) XCloseDisplay(d);
}

KeySym X11InputInjector::Keymap::at(int keycode, int column) const {
  const int index = keycode - minKeycode;
  if (index < 0 || index >= keycodeCount() || column >= perKeycode) return NoSymbol;
  return syms[static_cast<size_t>(index * perKeycode + column)];
}

void X11InputInjector::Keymap::set(int keycode, KeySymValue a, KeySymValue b) {
  const int index = keycode - minKeycode;
  if (index < 0 || index >= keycodeCount()) return;
  for (int c = 0; c < perKeycode; ++c) syms[static_cast<size_t>(index * perKeycode + c)] = NoSymbol;
  if (perKeycode > 0) syms[static_cast<size_t>(index * perKeycode)] = a;
  if (perKeycode > 1) syms[static_cast<size_t>(index * perKeycode + 1)] = b;
}

std::unique_ptr<X11InputInjector> X11InputInjector::open(const QString& displayName, Clock& clock) {
  const QByteArray name = displayName.toLocal8Bit();
  DisplayPtr display(XOpenDisplay(name.isEmpty() ? nullptr : name.constData()));
  if (!display) {
    qDebug().noquote() << "[input] cannot open X display" << (name.isEmpty() ? qgetenv("DISPLAY") : name);
    return nullptr;
  }
  return std::unique_ptr<X11InputInjector>(new X11InputInjector(std::move(display), clock));
}

X11InputInjector::X11InputInjector(DisplayPtr display, Clock& clock)
    : _display(std::move(display)), _clock(clock) {
  Display* dpy = _display.get();
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  _hasXTest = XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor);
  if (_hasXTest) XTestGrabControl(dpy, True);  // injected input must not stall behind another client's grab

  int rrEvent = 0, rrError = 0;
  if (XRRQueryExtension(dpy, &rrEvent, &rrError) && XRRQueryVersion(dpy, &major, &minor))
    _hasMonitors = major > 1 || (major == 1 && minor >= 5);

  int opcode = 0, xkbError = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  _hasXkb = XkbQueryExtension(dpy, &opcode, &_xkbEventBase, &xkbError, &major, &minor);
  if (_hasXkb) {
    const unsigned mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(dpy, XkbUseCoreKbd, mask, mask);
  }
  if (!_hasXTest) qDebug() << "[input] XTest extension missing; input injection disabled";
}

X11InputInjector::~X11InputInjector() {
  _restoreTimer.cancel();
  releaseAll();
  restoreTemporaryKeysyms();
  XSync(_display.get(), False);
}

void X11InputInjector::flush() {
  XFlush(_display.get());
}

void X11InputInjector::sync() {
  XSync(_display.get(), False);
}

// ---- displays ----

// The same order as the capture side's source list ("screen:N:0" is the N-th entry here),
// which the capture binding relies on.
std::vector<DisplayRect> X11InputInjector::listDisplays() {
  std::vector<DisplayRect> out;
  if (!_hasMonitors) return out;
  for (const X11Monitor& m : listX11Monitors(_display.get()))
    out.push_back(
        DisplayRect{double(m.rect.x()), double(m.rect.y()), double(m.rect.width()), double(m.rect.height())});
  return out;
}

std::optional<DisplayRect> X11InputInjector::primaryDisplay() {
  Display* dpy = _display.get();
  if (_hasMonitors) {
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(
        XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count));
    const XRRMonitorInfo* chosen = nullptr;
    for (int i = 0; monitors && i < count; ++i)
      if (monitors.get()[i].primary) chosen = &monitors.get()[i];
    if (!chosen && monitors && count > 0) chosen = monitors.get();
    if (chosen)
      return DisplayRect{double(chosen->x), double(chosen->y), double(chosen->width), double(chosen->height)};
  }
  const int screen = DefaultScreen(dpy);
  return DisplayRect{0, 0, double(DisplayWidth(dpy, screen)), double(DisplayHeight(dpy, screen))};
}

void X11InputInjector::bindCapture(const CaptureBinding& binding) {
  _bound = pointer_rules::chooseCaptureDisplay(
      listDisplays(), [this] { return primaryDisplay(); }, binding);
}

void X11InputInjector::clearCaptureBinding() {
  _bound.reset();
}

// ---- pointer ----

void X11InputInjector::pointerTo(double nx, double ny) {
  const auto display = _bound ? _bound : primaryDisplay();
  const auto p = pointer_rules::toGlobal(nx, ny, display);
  const int x = toPixel(p.x, p.area.x, p.area.width);
  const int y = toPixel(p.y, p.area.y, p.area.height);
  Display* dpy = _display.get();
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
}

void X11InputInjector::moveNormalized(double x, double y) {
  if (!_hasXTest) return;
  _pointer.x = pointer_rules::clampUnit(x);
  _pointer.y = pointer_rules::clampUnit(y);
  // A held button turns the motion into a drag by itself: X tracks the button state.
  pointerTo(_pointer.x, _pointer.y);
  flush();
}

void X11InputInjector::mouseButton(const QString& action, const QString& button) {
  if (!_hasXTest) return;
  const bool down = action == QLatin1String("down");
  if (!down && action != QLatin1String("up")) return;
  const auto which = pointer_rules::pointerButtonFromName(button);
  pointerTo(_pointer.x, _pointer.y);
  XTestFakeButtonEvent(_display.get(), xButton(which), down ? True : False, CurrentTime);
  _pointer.setPressed(which, down);
  flush();
}

void X11InputInjector::mouseWheel(int delta, bool horizontal) {
  if (delta == 0 || !_hasXTest) return;
  const int lines = pointer_rules::wheelLines(delta);
  // Positive is up / left, as the viewer sends it.
  const unsigned button =
      horizontal ? (lines > 0 ? kWheelLeft : kWheelRight) : (lines > 0 ? kWheelUp : kWheelDown);
  Display* dpy = _display.get();
  for (int i = 0; i < std::abs(lines); ++i) {
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  }
  flush();
}

void X11InputInjector::releaseAll() {
  if (!_hasXTest) return;
  Display* dpy = _display.get();
  for (const auto& [vk, key] : _heldKeys) XTestFakeKeyEvent(dpy, key.keycode, False, CurrentTime);
  _heldKeys.clear();
  while (!_repeatSuppressed.empty()) restoreServerRepeat(*_repeatSuppressed.begin());
  using pointer_rules::PointerButton;
  for (auto b : {PointerButton::Left, PointerButton::Right, PointerButton::Middle}) {
    const bool held = (b == PointerButton::Left && _pointer.left) ||
                      (b == PointerButton::Right && _pointer.right) ||
                      (b == PointerButton::Middle && _pointer.middle);
    if (held) XTestFakeButtonEvent(dpy, xButton(b), False, CurrentTime);
    _pointer.setPressed(b, false);
  }
  flush();
}

// ---- keyboard ----

void X11InputInjector::drainEvents() {
  Display* dpy = _display.get();
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      _keymapStale = true;
    } else if (_hasXkb && ev.type == _xkbEventBase) {
      _keymapStale = true;
    }
  }
}

const X11InputInjector::Keymap& X11InputInjector::keymap() {
  if (!_keymapStale) return _keymap;
  Display* dpy = _display.get();
  int minKc = 0, maxKc = 0;
  XDisplayKeycodes(dpy, &minKc, &maxKc);
  int per = 0;
  std::unique_ptr<KeySym, XFreeDeleter> syms(
      XGetKeyboardMapping(dpy, KeyCode(minKc), maxKc - minKc + 1, &per));
  _keymap = Keymap{};
  _keymap.minKeycode = minKc;
  if (syms && per > 0) {
    _keymap.perKeycode = per;
    _keymap.syms.assign(syms.get(), syms.get() + static_cast<size_t>((maxKc - minKc + 1) * per));
  }
  _keymapStale = false;
  return _keymap;
}

X11InputInjector::KeyCodeValue X11InputInjector::layoutKeycode(KeySymValue keysym, int level) {
  const auto& km = keymap();
  for (int i = 0; i < km.keycodeCount(); ++i) {
    const int kc = km.minKeycode + i;
    if (km.at(kc, level) != keysym) continue;
    // Our own temporary keys are not part of the layout.
    bool temporary = false;
    for (const auto& [sym, t] : _tempKeys) temporary = temporary || t.keycode == kc;
    if (!temporary) return KeyCodeValue(kc);
  }
  return 0;
}

X11InputInjector::KeyCodeValue X11InputInjector::anyKeycode(KeySymValue keysym) {
  if (auto kc = layoutKeycode(keysym, 0)) return kc;
  const auto& km = keymap();
  for (int column = 1; column < km.perKeycode; ++column)
    if (auto kc = layoutKeycode(keysym, column)) return kc;
  return 0;
}

bool X11InputInjector::keyHeld(KeyCodeValue keycode) const {
  return std::any_of(_heldKeys.begin(), _heldKeys.end(),
                     [&](const auto& e) { return e.second.keycode == keycode; });
}

X11InputInjector::KeyCodeValue X11InputInjector::temporaryKeycode(KeySymValue keysym) {
  Display* dpy = _display.get();
  auto it = _tempKeys.find(keysym);
  if (it == _tempKeys.end()) {
    const auto& km = keymap();
    KeyCodeValue chosen = 0;
    // Unused keycodes from the top down: they are the least likely to be touched by anyone.
    for (int i = km.keycodeCount() - 1; i >= 0 && !chosen; --i) {
      const int kc = km.minKeycode + i;
      bool empty = true;
      for (int c = 0; c < km.perKeycode && empty; ++c) empty = km.at(kc, c) == NoSymbol;
      if (empty) chosen = KeyCodeValue(kc);
    }
    if (!chosen) {
      // Every spare keycode is in use: take the longest unused one that is not held down.
      auto victim = _tempKeys.end();
      for (auto t = _tempKeys.begin(); t != _tempKeys.end(); ++t)
        if (!keyHeld(t->second.keycode) &&
            (victim == _tempKeys.end() || t->second.lastUse < victim->second.lastUse))
          victim = t;
      if (victim == _tempKeys.end()) return 0;
      chosen = victim->second.keycode;
      _tempKeys.erase(victim);
    }
    // Both shift levels carry the character, so a held Shift or Caps Lock cannot change it.
    KeySym pair[2] = {KeySym(keysym), KeySym(keysym)};
    XChangeKeyboardMapping(dpy, chosen, 2, pair, 1);
    _keymap.set(chosen, keysym, keysym);
    it = _tempKeys.emplace(keysym, TempKey{chosen, 0}).first;
  }
  it->second.lastUse = ++_useCounter;
  _restoreTimer = _clock.after(kTempKeysymIdle, [this] { restoreTemporaryKeysyms(); });
  return it->second.keycode;
}

void X11InputInjector::restoreTemporaryKeysyms() {
  Display* dpy = _display.get();
  bool keptAny = false;
  for (auto it = _tempKeys.begin(); it != _tempKeys.end();) {
    if (keyHeld(it->second.keycode)) {
      keptAny = true;
      ++it;
      continue;
    }
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(dpy, it->second.keycode, 1, &none, 1);
    _keymap.set(it->second.keycode, NoSymbol, NoSymbol);
    it = _tempKeys.erase(it);
  }
  if (keptAny) _restoreTimer = _clock.after(kTempKeysymIdle, [this] { restoreTemporaryKeysyms(); });
  flush();
}

X11InputInjector::HeldKey X11InputInjector::keyFor(const std::vector<KeySymValue>& candidates) {
  for (auto sym : candidates) {
    if (auto kc = layoutKeycode(sym, 0)) return {kc, false};
    if (auto kc = layoutKeycode(sym, 1)) {
      if (!IsKeypadKey(sym)) return {kc, true};
      // Keypad digits are the second level of keys whose first is navigation, and only Num Lock
      // (not Shift) selects it. Without Num Lock, or under a held Shift, the digit gets a
      // temporary key of its own instead of toggling the host's Num Lock behind its user's back.
      const unsigned mods = keyboardState().mods;
      if ((mods & numLockMask()) && !(mods & ShiftMask)) return {kc, false};
      break;
    }
    // A modifier acts through its keycode's place in the modifier map, whichever level names it.
    if (IsModifierKey(sym))
      if (auto kc = anyKeycode(sym)) return {kc, false};
  }
  // Only at an AltGr level, only in another group, or nowhere: pressing that keycode would type
  // something else, so the keysym gets a key of its own whose every level carries it.
  return {temporaryKeycode(candidates.front()), false};
}

X11InputInjector::KeyboardState X11InputInjector::keyboardState() {
  Display* dpy = _display.get();
  KeyboardState out;
  if (_hasXkb) {
    XkbStateRec state{};
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) == Success) {
      out.mods = state.mods;
      out.group = state.group;
    }
    return out;
  }
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &out.mods);
  return out;
}

unsigned X11InputInjector::numLockMask() {
  if (_hasXkb)
    if (const unsigned mask = XkbKeysymToModifiers(_display.get(), XK_Num_Lock)) return mask;
  return Mod2Mask;
}

void X11InputInjector::pressKey(const HeldKey& key) {
  Display* dpy = _display.get();
  // A Shift already down (the viewer's, or the local user's) selects the level by itself, and
  // pressing ours on top would release it afterwards.
  const KeyCodeValue shift =
      key.shifted && !(keyboardState().mods & ShiftMask) ? layoutKeycode(XK_Shift_L, 0) : 0;
  // Clients read the modifiers from the press itself, so Shift only has to span the press.
  if (shift) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
  XTestFakeKeyEvent(dpy, key.keycode, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
}

void X11InputInjector::keyEvent(bool down, int windowsKeyCode) {
  const auto candidates = x11_keys::keysymsForWindowsVk(windowsKeyCode);
  if (candidates.empty() || !_hasXTest) return;
  drainEvents();
  Display* dpy = _display.get();

  HeldKey key;
  auto held = _heldKeys.find(windowsKeyCode);
  if (held != _heldKeys.end()) {
    // Release (or repeat) exactly the key that went down, even if the layout changed since.
    key = held->second;
  } else {
    key = keyFor(candidates);
  }
  if (!key.keycode) return;

  if (down && held != _heldKeys.end()) {
    // The viewer's own key repeat. A second press of a held key is swallowed by the server, so
    // repeat the way X reports autorepeat to clients: a release and a press.
    XTestFakeKeyEvent(dpy, key.keycode, False, CurrentTime);
    pressKey(key);
  } else if (down) {
    if (!keyHeld(key.keycode)) suppressServerRepeat(key.keycode);
    pressKey(key);
    _heldKeys[windowsKeyCode] = key;
  } else {
    XTestFakeKeyEvent(dpy, key.keycode, False, CurrentTime);
    _heldKeys.erase(windowsKeyCode);
    if (!keyHeld(key.keycode)) restoreServerRepeat(key.keycode);
  }
  flush();
}

void X11InputInjector::suppressServerRepeat(KeyCodeValue keycode) {
  // The viewer repeats held keys itself. Left on, the server would repeat them as well: doubled
  // repeats, and a key-up lost on the unreliable input channel would type on forever.
  Display* dpy = _display.get();
  XKeyboardState state{};
  XGetKeyboardControl(dpy, &state);
  if (!(state.auto_repeats[keycode / 8] & (1 << (keycode % 8)))) return;
  XKeyboardControl control{};
  control.key = keycode;
  control.auto_repeat_mode = AutoRepeatModeOff;
  XChangeKeyboardControl(dpy, KBKey | KBAutoRepeatMode, &control);
  _repeatSuppressed.insert(keycode);
}

void X11InputInjector::restoreServerRepeat(KeyCodeValue keycode) {
  if (!_repeatSuppressed.erase(keycode)) return;
  XKeyboardControl control{};
  control.key = keycode;
  control.auto_repeat_mode = AutoRepeatModeOn;
  XChangeKeyboardControl(_display.get(), KBKey | KBAutoRepeatMode, &control);
}

bool X11InputInjector::layoutUsableNow() {
  // Layout keys type the wanted character only at a known shift level in the first group.
  // Under a held Shift, Caps Lock, AltGr or another group, typing goes through temporary keys
  // whose both levels carry the character.
  const auto state = keyboardState();
  return state.group == 0 && (state.mods & (ShiftMask | LockMask | Mod5Mask)) == 0;
}

void X11InputInjector::tapKey(KeyCodeValue keycode) {
  Display* dpy = _display.get();
  XTestFakeKeyEvent(dpy, keycode, True, CurrentTime);
  XTestFakeKeyEvent(dpy, keycode, False, CurrentTime);
}

void X11InputInjector::typeCodePoint(char32_t cp, bool layoutUsable) {
  const auto keysym = x11_keys::keysymForCodePoint(cp);
  if (keysym == x11_keys::kNoSymbol) return;
  if (layoutUsable) {
    if (auto kc = layoutKeycode(keysym, 0)) return tapKey(kc);
    if (auto kc = layoutKeycode(keysym, 1)) {
      if (auto shift = layoutKeycode(XK_Shift_L, 0)) {
        Display* dpy = _display.get();
        XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
        tapKey(kc);
        XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
        return;
      }
    }
  }
  if (auto kc = temporaryKeycode(keysym)) return tapKey(kc);
  qDebug() << "[input] no keycode free to type U+" + QString::number(uint(cp), 16);
}

void X11InputInjector::typeText(const QString& text) {
  if (text.isEmpty() || !_hasXTest) return;
  drainEvents();
  const bool layoutUsable = layoutUsableNow();
  const auto codePoints = text.toUcs4();
  for (qsizetype i = 0; i < codePoints.size(); ++i) {
    const char32_t cp = codePoints[i];
    // A Windows line break is one Return, not two.
    if (cp == U'\r' && i + 1 < codePoints.size() && codePoints[i + 1] == U'\n') continue;
    typeCodePoint(cp, layoutUsable);
  }
  flush();
}

// ---- permissions ----

bool X11InputInjector::isAccessibilityTrusted() {
  return _hasXTest;
}

void X11InputInjector::requestAccessibilityPermission() {
  // Nothing to grant on X: the server either offers XTest or it does not.
  if (!_hasXTest) qDebug() << "[input] the X server has no XTest extension; remote input cannot work";
}

Task<void> X11InputInjector::openAccessibilitySettings() {
  qDebug() << "[input] no input permission settings on X11";
  co_return;
}

bool X11InputInjector::isScreenCaptureGranted() {
  Display* dpy = _display.get();
  std::unique_ptr<XImage, ImageDeleter> pixel(
      XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, AllPlanes, ZPixmap));
  return pixel != nullptr;
}

bool X11InputInjector::requestScreenCapturePermission() {
  return isScreenCaptureGranted();
}

Task<void> X11InputInjector::openScreenCaptureSettings() {
  qDebug() << "[input] no screen capture settings on X11";
  co_return;
}

}  // namespace halvoren
