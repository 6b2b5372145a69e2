#include "ui/widgets/file_to_send.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace halvoren::ui {

QString fileDialogStartFolder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty() && QDir(downloads).exists()) return downloads;
  return QDir::homePath();
}

QString pickFileToSend(QWidget* parent) {
  return QFileDialog::getOpenFileName(parent, QString(), fileDialogStartFolder());
}

}  // namespace halvoren::ui
