#include "xvfb_monitors_fixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>

#include <signal.h>
#include <sys/wait.h>

#include <X11/Xlib.h>

namespace halvoren::testing {

namespace {
// xrandr's monitor geometry: width/mmWidth x height/mmHeight + x + y (about 100 dpi).
QString geometry(QRect r) {
  return QStringLiteral("%1/%2x%3/%4+%5+%6")
      .arg(r.width())
      .arg(r.width() / 4)
      .arg(r.height())
      .arg(r.height() / 4)
      .arg(r.x())
      .arg(r.y());
}
}  // namespace

XvfbMonitors::XvfbMonitors(std::vector<Monitor> monitors) {
  int width = 0, height = 0;
  for (const auto& m : monitors) {
    width = std::max(width, m.rect.right() + 1);
    height = std::max(height, m.rect.bottom() + 1);
  }
  int number = -1;
  for (int n = 140; n < 200; ++n) {
    if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
        !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
      number = n;
      break;
    }
  }
  if (number < 0) {
    _error = QStringLiteral("no free display number");
    return;
  }
  _displayName = QStringLiteral(":%1").arg(number);
  // -noreset: the monitors would vanish with a server reset when the last client leaves.
  const QStringList args{
      _displayName, "-screen", "0",         QStringLiteral("%1x%2x24").arg(width).arg(height),
      "+extension", "RANDR",   "-nolisten", "tcp",
      "-noreset"};
  if (!QProcess::startDetached(QStringLiteral("Xvfb"), args, {}, &_pid)) {
    _error = QStringLiteral("Xvfb did not start");
    return;
  }
  const QByteArray name = _displayName.toUtf8();
  QDeadlineTimer deadline(10000);
  while (!_display && !deadline.hasExpired()) {
    QThread::msleep(50);
    _display = XOpenDisplay(name.constData());
  }
  if (!_display) {
    _error = QStringLiteral("Xvfb did not accept connections");
    return;
  }
  // The first monitor takes over the server's one output, so no whole-screen monitor remains.
  for (size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    const bool declared =
        i == 0 ? runXrandr({"--setmonitor", m.name, geometry(m.rect), "screen"}) : setMonitor(m.name, m.rect);
    if (!declared) return;
  }
  _ok = true;
}

XvfbMonitors::~XvfbMonitors() {
  if (_display) XCloseDisplay(_display);
  if (_pid > 0) {
    ::kill(pid_t(_pid), SIGTERM);
    ::waitpid(pid_t(_pid), nullptr, 0);
  }
}

bool XvfbMonitors::runXrandr(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xrandr"), QStringList{"-display", _displayName} + args);
  if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    _error = QStringLiteral("xrandr %1 failed: %2")
                 .arg(args.join(' '), QString::fromUtf8(p.readAllStandardError()));
    return false;
  }
  return true;
}

bool XvfbMonitors::setMonitor(const QString& name, QRect rect) {
  return runXrandr({"--setmonitor", name, geometry(rect), "none"});
}

bool XvfbMonitors::removeMonitor(const QString& name) {
  return runXrandr({"--delmonitor", name});
}

void XvfbMonitors::fill(QRect rect, quint32 rgb) {
  const Window root = DefaultRootWindow(_display);
  GC gc = XCreateGC(_display, root, 0, nullptr);
  XSetForeground(_display, gc, rgb);
  XFillRectangle(_display, root, gc, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()));
  XFreeGC(_display, gc);
  XSync(_display, False);
}

}  // namespace halvoren::testing
