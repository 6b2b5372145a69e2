/*
 * Guards the notice call so that callers can pass on openRemoteViewer's result without checking
 * it.
 */
#include "ui/features/viewer/viewer_desk_notices.h"

#include "ui/widgets/hv_notice.h"

#include <QWidget>

namespace halvoren {

void showRemoteViewerError(QWidget* context, const std::optional<QString>& text) {
  if (!context || !text) return;
  ui::HvNotice::show(context, *text);
}

}  // namespace halvoren
