/*
 * Lists the monitors of an X display in a stable order and maps between positions in that order
 * and source ids. An id carries only the position, so it must be looked up in a list sorted the
 * same way.
 */
#include "platform/linux/x11_capture_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <tuple>

namespace halvoren {

std::vector<X11Monitor> listX11Monitors(Display* display) {
  std::vector<X11Monitor> out;
  const Window root = DefaultRootWindow(display);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // The monitor requests need RandR 1.5: version 1.4 fails this test and takes the whole-screen
  // fallback below.
  if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      char* atomName = m.name != None ? XGetAtomName(display, m.name) : nullptr;
      // Here i is the server's position, not the sorted one that source ids use.
      QString name = atomName ? QString::fromUtf8(atomName) : QStringLiteral("monitor-%1").arg(i);
      if (atomName) XFree(atomName);
      out.push_back({name, QRect(m.x, m.y, m.width, m.height)});
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  if (out.empty()) {
    XWindowAttributes attrs{};
    XGetWindowAttributes(display, root, &attrs);
    out.push_back({QStringLiteral("screen"), QRect(0, 0, attrs.width, attrs.height)});
  }
  // Monitors at (1920,0), (0,1080) and (0,0) come out as (0,0), (0,1080), (1920,0), so the first
  // one listed gets "screen:2:0".
  std::stable_sort(out.begin(), out.end(), [](const X11Monitor& a, const X11Monitor& b) {
    return std::tuple(a.rect.x(), a.rect.y(), a.name) < std::tuple(b.rect.x(), b.rect.y(), b.name);
  });
  return out;
}

QString x11SourceId(int index) {
  return QStringLiteral("screen:%1:0").arg(index);
}

std::vector<DesktopSourceInfo> x11SourcesOf(const std::vector<X11Monitor>& monitors) {
  std::vector<DesktopSourceInfo> out;
  out.reserve(monitors.size());
  for (size_t i = 0; i < monitors.size(); ++i) out.push_back({x11SourceId(int(i)), monitors[i].name});
  return out;
}

int x11MonitorIndexFor(const std::vector<X11Monitor>& monitors, const QString& sourceId) {
  // Callers must check for -1 before indexing.
  if (monitors.empty()) return -1;
  for (size_t i = 0; i < monitors.size(); ++i)
    if (x11SourceId(int(i)) == sourceId) return int(i);
  return 0;
}

}  // namespace halvoren
