/*
 * Starts an X server sized to the given monitors, declares them on it, then opens the connection
 * through which fill paints the root window. The first step that fails ends construction with the
 * reason in _error and _ok still false, so ok() has to be checked before fill is used.
 */
#include "xvfb_monitors_fixture.h"

#include <algorithm>

#include <X11/Xlib.h>

namespace halvoren::test {

XvfbMonitors::XvfbMonitors(std::vector<Monitor> monitors) {
  int width = 0, height = 0;
  for (const auto& m : monitors) {
    // QRect::right() is x + width - 1, hence the + 1: a monitor at x 1280 that is 1024 wide needs
    // a screen of 2304.
    width = std::max(width, m.rect.right() + 1);
    height = std::max(height, m.rect.bottom() + 1);
  }
  if (!_server.start(width, height)) {
    _error = _server.error();
    return;
  }
  _displayName = _server.displayName();
  for (const Monitor& m : monitors) {
    if (!setMonitor(m.name, m.rect)) return;
  }
  const QByteArray name = _displayName.toUtf8();
  _display = XOpenDisplay(name.constData());
  if (!_display) {
    _error = QStringLiteral("Xvfb did not accept connections");
    return;
  }
  _ok = true;
}

XvfbMonitors::~XvfbMonitors() {
  if (_display) XCloseDisplay(_display);
}

bool XvfbMonitors::setMonitor(const QString& name, QRect rect) {
  if (_server.addMonitor(name, rect.x(), rect.y(), rect.width(), rect.height())) return true;
  _error = _server.error();
  return false;
}

bool XvfbMonitors::removeMonitor(const QString& name) {
  if (_server.removeMonitor(name)) return true;
  _error = _server.error();
  return false;
}

void XvfbMonitors::fill(QRect rect, quint32 rgb) {
  const Window root = DefaultRootWindow(_display);
  GC gc = XCreateGC(_display, root, 0, nullptr);
  XSetForeground(_display, gc, rgb);
  XFillRectangle(_display, root, gc, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()));
  XFreeGC(_display, gc);
  XSync(_display, False);
}

}  // namespace halvoren::test
