#pragma once

#include "core/async/cancel_token.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "models/app_update_info.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace halvoren {
class UpdateService;
}

namespace halvoren::ui {

// The body of the update dialog (the dialog frame carries title()): what the new version
// brings, the download with its progress, and what to do when installing did not work out. It
// asks its host to close through closeRequested; destroying it cancels a download still running.
class UpdateProgressDialog : public QWidget {
  Q_OBJECT
 public:
  UpdateProgressDialog(UpdateService& updates, AppUpdateInfo info, QString appVersion,
                       QWidget* parent = nullptr);
  ~UpdateProgressDialog() override;

  // A forced update has no "稍后" and is not closed by tapping beside it.
  bool forced() const { return _forced; }
  bool downloading() const { return _downloading; }
  double progress() const { return _progress; }
  std::optional<QString> errorText() const { return _error; }
  std::optional<QString> heldFile() const { return _heldFile; }

  // The window title: "发现新版本 " and the version.
  QString title() const;

 signals:
  void closeRequested();

 private:
  void startDownload();
  Task<> _downloadAndInstall();
  Task<> _openInstaller(QString file);
  void refresh();
  // Where a verified installer for this descriptor is saved.
  QString expectedInstallerPath() const;

  UpdateService& _updates;
  AppUpdateInfo _info;
  QString _appVersion;
  bool _forced = false;

  bool _downloading = false;
  double _progress = 0;
  std::optional<QString> _error;
  std::optional<QString> _heldFile;
  std::unique_ptr<CancelToken> _cancel;

  QLabel* _notesLabel = nullptr;
  QProgressBar* _bar = nullptr;
  QLabel* _percentLabel = nullptr;
  QLabel* _errorLabel = nullptr;
  QPushButton* _later = nullptr;
  QPushButton* _cancelButton = nullptr;
  QPushButton* _install = nullptr;
  QPushButton* _open = nullptr;

  TaskScope _tasks;
};

}  // namespace halvoren::ui
