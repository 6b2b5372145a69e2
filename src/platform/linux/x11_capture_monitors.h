#pragma once

#include "platform/desktop_capturer.h"

#include <QRect>
#include <QString>

#include <vector>

typedef struct _XDisplay Display;

namespace halvoren {

struct X11Monitor {
  QString name;  // the RandR monitor's name (for a monitor of one output, the output's name)
  QRect rect;    // in root-window coordinates
};

// The RandR monitors of the display's default screen, ordered left to right, then top to
// bottom, then by name: the order depends only on the layout, not on which monitor the server
// lists first, so source ids stay put when nothing moved. Without RandR monitors the whole root
// window is one monitor named "screen".
std::vector<X11Monitor> listX11Monitors(Display* display);

// "screen:N:0" for the monitor at position N of that order.
QString x11SourceId(int index);
std::vector<DesktopSourceInfo> x11SourcesOf(const std::vector<X11Monitor>& monitors);

// Index of the monitor whose source id is `sourceId`; 0 (the first) when it is empty or not in
// the list, -1 when there are no monitors.
int x11MonitorIndexFor(const std::vector<X11Monitor>& monitors, const QString& sourceId);

}  // namespace halvoren
