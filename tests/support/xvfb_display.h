#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

namespace halvoren::test {

// A private X server for one test fixture: Xvfb with RandR on a display number the server picks
// itself (so parallel test runs never collide), with monitors defined through RandR.
//
//   XvfbDisplay x;
//   ASSERT_TRUE(x.start(3360, 1080)) << x.error();
//   ASSERT_TRUE(x.addMonitor("left", 0, 0, 1920, 1080, true)) << x.error();
//   ASSERT_TRUE(x.addMonitor("right", 1920, 0, 1440, 900)) << x.error();
//
// RandR lists the primary monitor first, the others in the order they were added. The server
// runs with -noreset, so the monitors survive clients coming and going; it is stopped by the
// destructor.
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts the server with one screen of width × height (24-bit) and waits until it accepts
  // clients. False (see error()) when Xvfb is missing or does not come up.
  bool start(int width, int height);

  // Defines a monitor of the screen. The first monitor added takes over the screen's own
  // output, so afterwards only the monitors defined here are listed.
  bool addMonitor(const QString& name, int x, int y, int width, int height, bool primary = false);

  // Removes a monitor defined with addMonitor. Removing the first one gives the screen's output
  // back, and RandR lists it as a monitor of its own again.
  bool removeMonitor(const QString& name);

  // ":N", for XOpenDisplay and for DISPLAY.
  QString displayName() const { return _name; }
  QString error() const { return _error; }
  bool running() const;

  // The current environment with DISPLAY pointing at this server, for child processes.
  QProcessEnvironment environment() const;
  // Runs a tool (xdotool, xrandr, …) against this display and returns its standard output;
  // an empty string with error() set when it fails.
  QString run(const QString& program, const QStringList& arguments);

 private:
  std::unique_ptr<QProcess> _server;
  QString _name;
  QString _error;
  QString _outputName;
  int _monitors = 0;
};

}  // namespace halvoren::test
