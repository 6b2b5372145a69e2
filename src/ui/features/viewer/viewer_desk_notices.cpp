#include "ui/features/viewer/viewer_desk_notices.h"

#include "ui/widgets/hv_notice.h"
#include "wording/viewer_wording.h"

#include <QWidget>

namespace halvoren {

void showRemoteViewerError(QWidget* context, const std::optional<DeskRefusal>& refusal) {
  if (!context || !refusal) return;
  ui::HvNotice::show(context, ViewerWording::deskRefusal(*refusal));
}

}  // namespace halvoren
