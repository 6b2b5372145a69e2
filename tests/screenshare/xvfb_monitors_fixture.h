#pragma once

#include "support/xvfb_display.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

typedef struct _XDisplay Display;

namespace halvoren::test {

// A private Xvfb display (the shared XvfbDisplay) with a given set of RandR monitors, plus a
// connection for drawing. The server runs until the object is destroyed.
class XvfbMonitors {
 public:
  struct Monitor {
    QString name;
    QRect rect;
  };

  // The screen is just large enough for every monitor; each monitor is declared with
  // `xrandr --setmonitor`, the first one taking over the server's own output.
  explicit XvfbMonitors(std::vector<Monitor> monitors);
  ~XvfbMonitors();
  XvfbMonitors(const XvfbMonitors&) = delete;
  XvfbMonitors& operator=(const XvfbMonitors&) = delete;

  bool ok() const { return _ok; }
  QString error() const { return _error; }
  QString displayName() const { return _displayName; }
  // A connection owned by the fixture, for drawing.
  Display* display() const { return _display; }

  // Fills a rectangle of the root window with a solid RGB colour and waits until the server
  // has done it.
  void fill(QRect rect, quint32 rgb);
  // Declares, replaces or removes monitors while the server runs.
  bool setMonitor(const QString& name, QRect rect);
  bool removeMonitor(const QString& name);

 private:
  XvfbDisplay _server;
  bool _ok = false;
  QString _error;
  QString _displayName;
  Display* _display = nullptr;
};

}  // namespace halvoren::test
