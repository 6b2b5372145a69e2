/*
 * Starts an Xvfb process, learns its display number from its output and sets up monitors by
 * running xrandr against it. Tools go through run, which points DISPLAY at the server and reports
 * failure in _error. start has to succeed first, because it fills in the display name and the
 * output that the monitor calls use.
 */
#include "support/xvfb_display.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

namespace halvoren::test {

namespace {
constexpr int kStartLimitMs = 15000;
constexpr int kToolLimitMs = 15000;

// RandR wants physical sizes too; a plain 96 dpi keeps them plausible.
int toMillimetres(int pixels) {
  // This is 25.4 mm per inch over 96 pixels per inch, scaled to integers: 1920 pixels give 508 mm.
  return qMax(1, pixels * 254 / 960);
}
}  // namespace

// Defined here because the header only declares QProcess, and the unique_ptr member needs the full
// type.
XvfbDisplay::XvfbDisplay() = default;

XvfbDisplay::~XvfbDisplay() {
  if (_server && _server->state() != QProcess::NotRunning) {
    _server->terminate();
    if (!_server->waitForFinished(5000)) {
      _server->kill();
      _server->waitForFinished(2000);
    }
  }
}

bool XvfbDisplay::running() const {
  return _server && _server->state() == QProcess::Running;
}

bool XvfbDisplay::start(int width, int height) {
  _server = std::make_unique<QProcess>();
  _server->setProcessChannelMode(QProcess::SeparateChannels);
  // Nothing reads the server's log, so it is discarded instead of piling up in the process object.
  _server->setStandardErrorFile(QProcess::nullDevice());
  // -displayfd: the server picks a free display number itself and writes it to stdout once it
  // accepts connections, which is both the free-number search and the readiness signal.
  _server->start(
      QStringLiteral("Xvfb"),
      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
       QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
       QStringLiteral("-noreset"), QStringLiteral("+extension"), QStringLiteral("RANDR")});
  if (!_server->waitForStarted(kStartLimitMs)) {
    _error = QStringLiteral("Xvfb did not start: ") + _server->errorString();
    return false;
  }
  QByteArray out;
  QDeadlineTimer deadline(kStartLimitMs);
  // The number can arrive in pieces, so reading goes on until the newline: "9" and then "9\n" make
  // display :99.
  while (!out.contains('\n')) {
    if (deadline.hasExpired() || _server->state() != QProcess::Running) {
      _error = QStringLiteral("Xvfb did not report a display");
      return false;
    }
    // Short waits let the loop notice an expired deadline or a server that has exited.
    _server->waitForReadyRead(100);
    out += _server->readAllStandardOutput();
  }
  _name = QStringLiteral(":") + QString::fromLatin1(out.trimmed());

  const QString outputs = run(QStringLiteral("xrandr"), {QStringLiteral("--query")});
  // Takes the first word of the first line that has " connected" after it; a "disconnected" output
  // does not match.
  const auto m = QRegularExpression(QStringLiteral("^(\\S+) connected"), QRegularExpression::MultilineOption)
                     .match(outputs);
  if (!m.hasMatch()) {
    _error = QStringLiteral("no RandR output on ") + _name + QStringLiteral(": ") + _error;
    return false;
  }
  _outputName = m.captured(1);
  return true;
}

bool XvfbDisplay::addMonitor(const QString& name, int x, int y, int width, int height, bool primary) {
  // A 1440 by 900 monitor at 1920, 0 becomes 1440/381x900/238+1920+0.
  const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                               .arg(width)
                               .arg(toMillimetres(width))
                               .arg(height)
                               .arg(toMillimetres(height))
                               .arg(x)
                               .arg(y);
  // _monitors grows only after success, so a failed first attempt leaves the output for the next
  // one.
  const QString output = _monitors == 0 ? _outputName : QStringLiteral("none");
  // run sets _error on failure but does not clear it on success, so an old message would make this
  // call look failed.
  _error.clear();
  run(QStringLiteral("xrandr"),
      {QStringLiteral("--setmonitor"), (primary ? QStringLiteral("*") : QString()) + name, geometry, output});
  if (!_error.isEmpty()) return false;
  ++_monitors;
  return true;
}

bool XvfbDisplay::removeMonitor(const QString& name) {
  _error.clear();
  run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), name});
  return _error.isEmpty();
}

QProcessEnvironment XvfbDisplay::environment() const {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), _name);
  return env;
}

QString XvfbDisplay::run(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.setProcessEnvironment(environment());
  p.start(program, arguments);
  // A tool that cannot start, overruns the limit, crashes or exits with a nonzero code ends up
  // here.
  if (!p.waitForFinished(kToolLimitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    _error = QStringLiteral("%1 %2 failed: %3 %4")
                 .arg(program, arguments.join(QLatin1Char(' ')), p.errorString(),
                      QString::fromLocal8Bit(p.readAllStandardError()));
    return {};
  }
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

}  // namespace halvoren::test
