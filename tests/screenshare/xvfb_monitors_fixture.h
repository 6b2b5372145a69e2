#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

typedef struct _XDisplay Display;

namespace halvoren::testing {

// A private Xvfb display of its own with a given set of RandR monitors, for tests that need a
// particular monitor layout. The server runs until the object is destroyed.
class XvfbMonitors {
 public:
  struct Monitor {
    QString name;
    QRect rect;
  };

  // Starts `Xvfb :N -screen 0 WxHx24 +extension RANDR` on a free display number, the screen
  // just large enough for every monitor, and declares each monitor with `xrandr --setmonitor`.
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
  bool runXrandr(const QStringList& args);

  qint64 _pid = 0;
  bool _ok = false;
  QString _error;
  QString _displayName;
  Display* _display = nullptr;
};

}  // namespace halvoren::testing
