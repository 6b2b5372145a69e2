#include "ui/features/update/update_progress_dialog.h"

#include "services/cloud/update_service.h"
#include "ui/features/update/update_failure.h"
#include "ui/features/update/update_wording.h"
#include "ui/theme/halvoren_theme.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace halvoren::ui {

UpdateProgressDialog::UpdateProgressDialog(UpdateService& updates, AppUpdateInfo info, QString appVersion,
                                           QWidget* parent)
    : QWidget(parent), _updates(updates), _info(std::move(info)), _appVersion(std::move(appVersion)) {
  _forced = _info.isForced(_appVersion);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  // Without notes the label names the current version, taken from the descriptor if it has one and
  // otherwise from the running application.
  const QString notes = _info.notes.isEmpty()
                            ? UpdateWording::currentVersion(_info.current.value_or(_appVersion))
                            : _info.notes;
  _notesLabel = new QLabel(notes, this);
  _notesLabel->setWordWrap(true);
  // Plain text, so anything in the notes that looks like markup is shown as written.
  _notesLabel->setTextFormat(Qt::PlainText);
  _notesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _notesLabel->setFont(HalvorenTheme::font(14));
  layout->addWidget(_notesLabel);

  _bar = new QProgressBar(this);
  _bar->setRange(0, 1000);
  _bar->setTextVisible(false);
  _bar->setFixedHeight(6);
  layout->addWidget(_bar);
  _percentLabel = new QLabel(this);
  _percentLabel->setFont(HalvorenTheme::font(12));
  _percentLabel->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  layout->addWidget(_percentLabel);

  _errorLabel = new QLabel(this);
  _errorLabel->setWordWrap(true);
  _errorLabel->setTextFormat(Qt::PlainText);
  _errorLabel->setFont(HalvorenTheme::font(13));
  _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::alert())));
  layout->addWidget(_errorLabel);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  actions->addStretch(1);
  _later = new QPushButton(UpdateWording::later(), this);
  HalvorenTheme::setButtonKind(_later, "text");
  _cancelButton = new QPushButton(UpdateWording::cancel(), this);
  HalvorenTheme::setButtonKind(_cancelButton, "text");
  _install = new QPushButton(UpdateWording::downloadAndInstall(), this);
  HalvorenTheme::setButtonKind(_install, "primary");
  _open = new QPushButton(UpdateWording::openInstaller(), this);
  HalvorenTheme::setButtonKind(_open, "primary");
  // All four buttons sit in the layout for good; refresh() picks the ones to show.
  for (QPushButton* b : {_later, _cancelButton, _install, _open}) actions->addWidget(b);
  layout->addLayout(actions);

  connect(_later, &QPushButton::clicked, this, &UpdateProgressDialog::closeRequested);
  connect(_cancelButton, &QPushButton::clicked, this, [this] {
    // Null until the first download starts.
    if (_cancel) _cancel->cancel();
    emit closeRequested();
  });
  connect(_install, &QPushButton::clicked, this, &UpdateProgressDialog::startDownload);
  connect(_open, &QPushButton::clicked, this, [this] {
    if (_heldFile) spawn(_tasks, _openInstaller(*_heldFile), "[update] open installer");
  });
  refresh();
}

UpdateProgressDialog::~UpdateProgressDialog() {
  // The download's frame goes with the task scope below; cancelling first makes the HTTP layer
  // end the transfer the ordinary way.
  if (_cancel) _cancel->cancel();
}

QString UpdateProgressDialog::title() const {
  return UpdateWording::title(_info.latest);
}

// Worked out again from the version and the URL, because a failed attempt leaves no path behind.
// It has to match where downloadInstaller() saves, or a finished download is not recognised after
// a failed install.
QString UpdateProgressDialog::expectedInstallerPath() const {
  return QDir(_updates.cacheDir())
      .filePath(UpdateService::targetFileName(_info.latest, _updates.resolveDownloadUri(_info.url)));
}

void UpdateProgressDialog::startDownload() {
  // Ignores a second click while a download runs; with an installer held, only opening it is
  // offered.
  if (_downloading || _heldFile) return;
  spawn(_tasks, _downloadAndInstall(), "[update] download");
}

Task<> UpdateProgressDialog::_downloadAndInstall() {
  _downloading = true;
  _error.reset();
  _heldFile.reset();
  _progress = 0;
  refresh();
  // Each attempt gets its own token. It is replaced only here, and startDownload() refuses to run
  // while _downloading is set, so the raw pointer stays valid during the transfer.
  _cancel = std::make_unique<CancelToken>();
  CancelToken* token = _cancel.get();
  // A named std::function: a lambda converted inside the co_await expression would be a
  // temporary there.
  const std::function<void(qint64, qint64)> onProgress = [this](qint64 received, qint64 total) {
    // Without a known total the progress stays where it was, which also avoids dividing by zero.
    // Otherwise 30 of 120 bytes give 0.25, and the clamp holds the value at 1 if more arrives than
    // announced.
    if (total <= 0) return;
    _progress = std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
    refresh();
  };
  // Kept until after the try block, so failures of the download and of the install are handled in
  // one place.
  std::exception_ptr failure;
  try {
    const QString file = co_await _updates.downloadInstaller(_info, token, onProgress);
    qDebug().noquote() << "[update] installer downloaded and verified";
    co_await _updates.installAndExit(file);
  } catch (...) {
    failure = std::current_exception();
  }
  // On success _downloading stays true, so the bar remains and the install button does not come
  // back.
  if (!failure) co_return;
  const UpdateFailure outcome = UpdateFailure::classify(failure, expectedInstallerPath());
  if (outcome.quiet) {
    // The user cancelled: the dialog is closing already, nothing to say.
    _downloading = false;
    refresh();
    co_return;
  }
  _downloading = false;
  _error = outcome.errorText;
  _heldFile = outcome.heldFile;
  qDebug().noquote() << "[update] update did not complete:" << outcome.errorText;
  refresh();
}

Task<> UpdateProgressDialog::_openInstaller(QString file) {
  try {
    co_await _updates.openInstaller(file);
  } catch (const std::exception& e) {
    _error = UpdateWording::openFailed(UpdateWording::failureText(e));
    refresh();
  }
}

void UpdateProgressDialog::refresh() {
  _bar->setVisible(_downloading);
  _percentLabel->setVisible(_downloading);
  // The bar counts in thousandths and the label in whole percent: 0.4567 gives 457 on the bar and
  // 46 in the text.
  _bar->setValue(static_cast<int>(std::lround(_progress * 1000)));
  _percentLabel->setText(UpdateWording::downloading(static_cast<int>(std::lround(_progress * 100))));
  _errorLabel->setVisible(_error.has_value());
  _errorLabel->setText(_error.value_or(QString()));
  // A forced update offers no way to put it off, but a running download can still be cancelled.
  _later->setVisible(!_forced && !_downloading);
  _cancelButton->setVisible(_downloading);
  _install->setVisible(!_downloading && !_heldFile);
  _open->setVisible(!_downloading && _heldFile.has_value());
  // The dialog frame sizes its card when it opens and when the window is resized; a progress
  // bar or an error that appears later needs the card measured again, so the window is told its
  // (unchanged) size once more.
  if (QWidget* window = this->window(); window && window != this && isVisible()) {
    QResizeEvent again(window->size(), window->size());
    QCoreApplication::sendEvent(window, &again);
  }
}

}  // namespace halvoren::ui
