#pragma once

#include "services/viewer/viewer_desk.h"

#include <QString>

#include <optional>

class QWidget;

namespace halvoren {

// Shows why openRemoteViewer opened no tab (the tab limit) as a transient notice in the window of
// `context`; nothing without a refusal or a context.
void showRemoteViewerError(QWidget* context, const std::optional<DeskRefusal>& refusal);

}  // namespace halvoren
