#pragma once

#include "core/async/task.h"

#include <QString>

class QWidget;

namespace halvoren {
class ServiceContainer;
class UpdateService;
}  // namespace halvoren

namespace halvoren::ui {

class HvDialog;

struct UpdatePromptServices {
  UpdateService& updates;
  // The running application's version, for the forced rule and the notes' fallback.
  QString appVersion;
};

// Asks the cloud for a newer version and, when there is one, shows the update dialog and
// completes once it is closed. Without an update it says so ("已是最新版本") or that the check
// failed, unless quietIfLatest, as at start-up. Nothing happens once `caller` is gone, nor while
// the window already shows an update dialog.
Task<> promptUpdateIfAvailable(QWidget* caller, UpdatePromptServices services, bool quietIfLatest = false);
Task<> promptUpdateIfAvailable(QWidget* caller, ServiceContainer& container, bool quietIfLatest = false);

}  // namespace halvoren::ui
