/*
 * Composes the folder path and file names for screenshots as plain strings; it creates nothing on
 * disk.
 */
#include "ui/features/viewer/screenshot_files.h"

#include <QDir>
#include <QStandardPaths>

namespace halvoren {

QString ScreenshotFiles::defaultFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return QDir(base).filePath(QStringLiteral("Halvoren/Screenshots"));
}

// Works one UTF-16 unit at a time, so "a b/c:1" becomes "ab_c_1" and a non-ASCII letter turns into
// '_'. A missing code is treated like an empty one.
QString ScreenshotFiles::safeCode(const std::optional<QString>& deviceCode) {
  QString out;
  for (const QChar c : deviceCode.value_or(QString())) {
    if (c.isSpace()) continue;
    const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                       (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                       (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                       c == QLatin1Char('-') || c == QLatin1Char('_');
    out.append(plain ? c : QLatin1Char('_'));
  }
  return out.isEmpty() ? QStringLiteral("unknown") : out;
}

QString ScreenshotFiles::fileName(const std::optional<QString>& deviceCode, qint64 epoch_ms) {
  // safeCode() lets no '%' through, so the second arg() cannot mistake part of the code for a
  // placeholder.
  return QStringLiteral("Screenshot_%1_%2.png").arg(safeCode(deviceCode)).arg(epoch_ms);
}

}  // namespace halvoren
