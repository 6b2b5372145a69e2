#include "ui/features/update/update_prompt.h"

#include "core/async/async_errors.h"
#include "core/async/signal_awaiter.h"
#include "services/cloud/update_service.h"
#include "services/service_container.h"
#include "ui/features/update/update_progress_dialog.h"
#include "ui/features/update/update_wording.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_notice.h"

#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace halvoren::ui {

namespace {
const QString kUpdateDialogName = QStringLiteral("updateDialog");
}  // namespace

Task<> promptUpdateIfAvailable(QWidget* caller, UpdatePromptServices services, bool quietIfLatest) {
  const QPointer<QWidget> screen(caller);
  const std::optional<AppUpdateInfo> info = co_await services.updates.checkForUpdate();
  if (!screen) co_return;
  if (!info) {
    if (!quietIfLatest) HvNotice::show(screen, UpdateWording::checkFailed());
    co_return;
  }
  if (!info->updateAvailable) {
    if (!quietIfLatest) HvNotice::show(screen, UpdateWording::upToDate());
    co_return;
  }
  // A second check (the rail entry pressed again, or the start-up check still open) finds the
  // first dialog up: one offer at a time.
  for (const HvDialog* open : screen->window()->findChildren<HvDialog*>(kUpdateDialogName))
    if (open->isOpen()) co_return;
  qDebug().noquote() << "[update] offering version" << info->latest;
  auto* content = new UpdateProgressDialog(services.updates, *info, services.appVersion);
  auto* dialog = new HvDialog(screen, content->title(), 440);
  dialog->setObjectName(kUpdateDialogName);
  dialog->body()->addWidget(content);
  dialog->setDismissible(!content->forced());
  QObject::connect(content, &UpdateProgressDialog::closeRequested, dialog,
                   [dialog] { dialog->done(QString()); });
  dialog->open();
  try {
    co_await nextSignal(dialog, &HvDialog::finished);
  } catch (const ObjectDestroyedError&) {
    // The window went away with the dialog in it.
  }
}

Task<> promptUpdateIfAvailable(QWidget* caller, ServiceContainer& container, bool quietIfLatest) {
  UpdatePromptServices services{container.updateService(), container.config().appVersion};
  co_await promptUpdateIfAvailable(caller, services, quietIfLatest);
}

}  // namespace halvoren::ui
