#include "ui/features/viewer/viewer_desk_overlay.h"

#include "services/viewer/viewer_desk.h"

namespace halvoren {

ViewerDeskOverlay::ViewerDeskOverlay(ViewerDesk& desk, ViewerHubEnv env, QWidget* parent)
    : QWidget(parent), _desk(desk), _env(std::move(env)) {
  setObjectName(QStringLiteral("viewer.deskOverlay"));
  connect(&_desk, &ViewerDesk::stateChanged, this, &ViewerDeskOverlay::onState);
  onState();
}

void ViewerDeskOverlay::onState() {
  const ViewerDeskState& state = _desk.state();
  if (state.tabs().isEmpty()) {
    // The last tab closed. The hub goes from the loop: the close may have come from one of its
    // own buttons. Its screens hang up as they are deleted.
    if (_hub) _hub->deleteLater();
    _hub = nullptr;
    hide();
    return;
  }
  if (!_hub) {
    _hub = new ViewerHub(_desk, _env, this);
    _hub->setGeometry(rect());
    _hub->show();
  }
  setVisible(state.visible());
  if (state.visible()) raise();
}

void ViewerDeskOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_hub) _hub->setGeometry(rect());
}

}  // namespace halvoren
