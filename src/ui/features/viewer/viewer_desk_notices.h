#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace halvoren {

// Shows the text openRemoteViewer returned (the tab limit) as a transient notice in the window
// of `context`; nothing without a text or a context.
void showRemoteViewerError(QWidget* context, const std::optional<QString>& text);

}  // namespace halvoren
