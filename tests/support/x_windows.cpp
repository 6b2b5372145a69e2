/*
 * Reads window positions and runs openbox on a test's X display, mostly by parsing the output of
 * command-line tools. visibleWindows asks xdotool for window ids and passes each to
 * windowGeometry, while WindowManager starts openbox and polls the root window until a manager has
 * announced itself. A tool that fails gives empty output, which here reads as no window or not
 * ready yet.
 */
#include "support/x_windows.h"

#include "support/event_pump.h"

#include <QRegularExpression>

namespace halvoren::test {

std::optional<WindowBox> windowGeometry(XvfbDisplay& display, const QString& id) {
  const QString shell = display.run(QStringLiteral("xdotool"),
                                    {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
  // Other lines of the output are skipped. The sign is allowed because a window can start left of
  // or above the screen's origin.
  static const QRegularExpression field(QStringLiteral("^(X|Y|WIDTH|HEIGHT)=(-?\\d+)$"),
                                        QRegularExpression::MultilineOption);
  WindowBox box{id};
  int found = 0;
  for (auto it = field.globalMatch(shell); it.hasNext(); ++found) {
    const auto m = it.next();
    const int value = m.captured(2).toInt();
    if (m.captured(1) == QLatin1String("X")) box.x = value;
    if (m.captured(1) == QLatin1String("Y")) box.y = value;
    if (m.captured(1) == QLatin1String("WIDTH")) box.width = value;
    if (m.captured(1) == QLatin1String("HEIGHT")) box.height = value;
  }
  // A partial answer would leave zeros that look like real coordinates, so all four fields are
  // required.
  if (found != 4) return std::nullopt;
  return box;
}

QList<WindowBox> visibleWindows(XvfbDisplay& display, qint64 pid) {
  QList<WindowBox> boxes;
  const QString ids =
      display.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--pid"), QString::number(pid)});
  // A window can close between the search and this query; it is then left out of the list.
  for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    if (const auto box = windowGeometry(display, id)) boxes << *box;
  return boxes;
}

WindowManager::~WindowManager() {
  if (_process.state() == QProcess::NotRunning) return;
  _process.terminate();
  if (!_process.waitForFinished(5000)) _process.kill();
  // Collects the child after a kill; returns at once when it has already finished.
  _process.waitForFinished(2000);
}

bool WindowManager::start() {
  _process.setProcessEnvironment(_display.environment());
  _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  _process.setStandardOutputFile(QProcess::nullDevice());
  _process.start(QStringLiteral("openbox"), {});
  if (!_process.waitForStarted()) return false;
  // A started process does not manage the screen yet. Window managers set this root property when
  // they take over, and only then does xprop print a window id for it.
  return pumpUntil([&] {
    return _display
        .run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains(QStringLiteral("window id"));
  });
}

}  // namespace halvoren::test
