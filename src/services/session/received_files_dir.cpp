/*
 * Tries each base folder in turn and returns the first one whose subfolder is usable.
 */
#include "services/session/received_files_dir.h"

#include <QDir>
#include <QStandardPaths>

namespace halvoren {

QString defaultReceivedFilesDir() {
  for (auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation}) {
    const QString base = QStandardPaths::writableLocation(location);
    if (base.isEmpty()) continue;
    const QString dir = QDir(base).filePath(QStringLiteral("Halvoren"));
    // mkpath also succeeds when the folder already exists.
    if (QDir().mkpath(dir)) return dir;
  }
  return QString();
}

}  // namespace halvoren
