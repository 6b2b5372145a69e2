#pragma once

#include "support/xvfb_display.h"

#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>

#include <optional>

namespace halvoren::test {

// One window as the X server places it.
struct WindowBox {
  QString id;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  QPoint center() const { return {x + width / 2, y + height / 2}; }
  QPoint origin() const { return {x, y}; }
  QRect rect() const { return {x, y, width, height}; }
};

// Where the X server has a window, read with xdotool; nothing when it has none of that id.
std::optional<WindowBox> windowGeometry(XvfbDisplay& display, const QString& id);
// A process's mapped windows.
QList<WindowBox> visibleWindows(XvfbDisplay& display, qint64 pid);

// A window manager (openbox) on a display, for tests that drive windows as a person does: moves
// and resizes started through the window system, focus, stacking. Ended by the destructor.
class WindowManager {
 public:
  explicit WindowManager(XvfbDisplay& display) : _display(display) {}
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Starts it and waits until it manages the screen; false when it is missing or did not come up.
  bool start();

 private:
  XvfbDisplay& _display;
  QProcess _process;
};

}  // namespace halvoren::test
