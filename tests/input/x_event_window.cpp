/*
 * Reports what a client on an X display receives as input, and reads or changes the server's
 * keyboard settings over that same connection. The constructor opens the display, maps the window,
 * waits until it is viewable and takes the focus; it sets the window id last, so ok() is true only
 * once those steps have run. The other methods use the display without a check, so callers test
 * ok() first. Methods that change server state end with XSync, so the server has handled the
 * change when they return.
 */
#include "x_event_window.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace halvoren::test {

// Closing the connection also destroys the window created on it, so the destructor has nothing
// else to release.
void XEventWindow::Closer::operator()(_XDisplay* d) const {
  if (d) XCloseDisplay(d);
}

XEventWindow::XEventWindow(const QString& displayName) {
  const QByteArray name = displayName.toLocal8Bit();
  _display.reset(XOpenDisplay(name.constData()));
  if (!_display) return;
  Display* dpy = _display.get();
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  // Keeps a window manager from redirecting, moving or decorating the window, so it stays at 0,0
  // in the full screen size.
  attrs.override_redirect = True;
  attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     StructureNotifyMask;
  const Window w =
      XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen),
                    0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  // Keymap changes must reach this client's translation before the key events they precede.
  XkbSelectEvents(dpy, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
  XMapRaised(dpy, w);
  // Setting the focus on a window that is not viewable is a BadMatch error, so this blocks until
  // the MapNotify that StructureNotifyMask selects. Events read before it are dropped.
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == w) break;
  }
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);
  _window = w;
}

XEventWindow::~XEventWindow() = default;

std::vector<SeenEvent> XEventWindow::take() {
  std::vector<SeenEvent> out;
  Display* dpy = _display.get();
  // The round trip brings in the events the server has already sent; False keeps them queued for
  // the loop below.
  XSync(dpy, False);
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    SeenEvent seen{SeenEvent::Motion};
    switch (ev.type) {
      case MotionNotify:
        seen = {SeenEvent::Motion, ev.xmotion.x_root, ev.xmotion.y_root, ev.xmotion.state};
        break;
      case ButtonPress:
      case ButtonRelease:
        seen = {ev.type == ButtonPress ? SeenEvent::ButtonDown : SeenEvent::ButtonUp, ev.xbutton.x_root,
                ev.xbutton.y_root, ev.xbutton.state, ev.xbutton.button};
        break;
      case KeyPress:
      case KeyRelease: {
        seen = {ev.type == KeyPress ? SeenEvent::KeyDown : SeenEvent::KeyUp, ev.xkey.x_root, ev.xkey.y_root,
                ev.xkey.state};
        seen.keycode = ev.xkey.keycode;
        char buf[16];
        KeySym sym = NoSymbol;
        XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
        seen.keysym = sym;
        break;
      }
      case MappingNotify:
        // Handled in queue order, so key events after it are translated with the new keymap. The
        // continue skips push_back, and the change leaves no record.
        XRefreshKeyboardMapping(&ev.xmapping);
        continue;
      default:
        continue;
    }
    out.push_back(seen);
  }
  return out;
}

unsigned long XEventWindow::keysymOf(unsigned keycode) {
  Display* dpy = _display.get();
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(dpy, KeyCode(keycode), 1, &per);
  const unsigned long first = (syms && per > 0) ? syms[0] : NoSymbol;
  // Xlib allocates the list and the caller frees it; first was copied out before.
  if (syms) XFree(syms);
  return first;
}

unsigned XEventWindow::keycodeOf(unsigned long keysym) {
  Display* dpy = _display.get();
  int minKc = 0, maxKc = 0;
  XDisplayKeycodes(dpy, &minKc, &maxKc);
  // Each step asks the server anew, so the scan sees the current keymap at the cost of one round
  // trip per keycode.
  for (int kc = minKc; kc <= maxKc; ++kc)
    if (keysymOf(unsigned(kc)) == keysym) return unsigned(kc);
  return 0;
}

void XEventWindow::setKeysyms(unsigned keycode, unsigned long lower, unsigned long upper) {
  Display* dpy = _display.get();
  // Index 0 is the keysym without Shift, index 1 the one with Shift; keysymOf reads index 0.
  KeySym syms[2] = {lower, upper};
  XChangeKeyboardMapping(dpy, int(keycode), 2, syms, 1);
  XSync(dpy, False);
}

void XEventWindow::setAutoRepeatTiming(unsigned delayMs, unsigned intervalMs) {
  Display* dpy = _display.get();
  XkbSetAutoRepeatRate(dpy, XkbUseCoreKbd, delayMs, intervalMs);
  XSync(dpy, False);
}

bool XEventWindow::autoRepeats(unsigned keycode) {
  XKeyboardState state{};
  XGetKeyboardControl(_display.get(), &state);
  // One bit per keycode in 32 bytes, so keycodes must stay below 256. Keycode 38 is byte 4, bit 6.
  return state.auto_repeats[keycode / 8] & (1 << (keycode % 8));
}

void XEventWindow::setNumLock(bool on) {
  Display* dpy = _display.get();
  const unsigned mask = XkbKeysymToModifiers(dpy, XK_Num_Lock);
  // The mask limits the change to Num Lock's modifier, so a locked Caps Lock stays as it is. With
  // no modifier bound to Num Lock the mask is 0 and nothing changes.
  XkbLockModifiers(dpy, XkbUseCoreKbd, mask, on ? mask : 0);
  XSync(dpy, False);
}

}  // namespace halvoren::test
