#include "ui/features/viewer/viewer_hub.h"

#include "services/viewer/viewer_desk.h"
#include "ui/features/viewer/add_connection_dialog.h"
#include "ui/features/viewer/session_grid.h"
#include "ui/features/viewer/tab_strip.h"
#include "ui/features/viewer/viewer_desk_notices.h"
#include "ui/features/viewer/viewer_screen_controller.h"
#include "wording/viewer_wording.h"

#include <QDebug>
#include <QVBoxLayout>

namespace halvoren {

ViewerHub::ViewerHub(ViewerDesk& desk, ViewerHubEnv env, QWidget* parent)
    : QWidget(parent), _desk(desk), _env(std::move(env)) {
  setObjectName(QStringLiteral("viewer.hub"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _strip = new TabStrip(this);
  column->addWidget(_strip);
  _body = new SessionGrid(this);
  column->addWidget(_body, 1);

  connect(_strip, &TabStrip::homeRequested, this, [this] { _desk.hide(); });
  connect(_strip, &TabStrip::addRequested, this, &ViewerHub::addConnection);
  connect(_strip, &TabStrip::layoutToggleRequested, this, [this] { _desk.toggleLayout(); });
  connect(_strip, &TabStrip::focusRequested, this, [this](const QString& id) { _desk.focus(id); });
  connect(_strip, &TabStrip::closeRequested, this, [this](const QString& id) { _desk.close(id); });
  connect(&_desk, &ViewerDesk::stateChanged, this, &ViewerHub::onState);
  // The desk can already have tabs when the hub is created, and no signal would announce those.
  onState(_desk.state());
}

ViewerHub::~ViewerHub() {
  // Screens hang up as they go.
  for (const auto& screen : std::as_const(_screens)) delete screen.data();
}

ViewerScreen* ViewerHub::screenFor(const QString& tabId) const {
  return _screens.value(tabId).data();
}

ViewerConnectionInputs ViewerHub::inputsFor(const ViewerTab& tab, const ViewerDeskState& state) const {
  const bool grid = state.layout() == ViewerLayout::Grid && state.tabs().size() >= 2;
  const std::optional<ViewerTab> active = state.active();
  ViewerConnectionInputs inputs;
  inputs.deviceId = tab.deviceId;
  inputs.deviceCode = tab.deviceCode;
  inputs.password = tab.password;
  inputs.reopened = tab.reopened;
  inputs.title = ViewerWording::tabTitle(tab.title);
  // A hidden desk is nobody's active tab: its keyboard hook would take the keys typed into the
  // rest of the application, and the host can lower its frame rate for a picture nobody sees.
  inputs.active = state.visible() && active && active->id == tab.id;
  inputs.compact = grid;
  ViewerDesk* desk = &_desk;
  const QString id = tab.id;
  inputs.close = [desk, id] { desk->close(id); };
  inputs.focus = [desk, id] { desk->focus(id); };
  if (grid) {
    inputs.maximize = [desk, id] {
      desk->focus(id);
      desk->setLayout(ViewerLayout::Tabs);
    };
  }
  return inputs;
}

// Removes the screens of closed tabs, then creates or updates one per remaining tab, and arranges
// them last, when the list is complete.
void ViewerHub::onState(const ViewerDeskState& state) {
  _strip->setState(state, ViewerDesk::kMaxTabs);

  // Screens of tabs that are gone hang up; they are deleted from the loop because the close may
  // have come from one of their own buttons.
  QStringList ids;
  for (const ViewerTab& tab : state.tabs()) ids << tab.id;
  for (auto it = _screens.begin(); it != _screens.end();) {
    if (ids.contains(it.key())) {
      ++it;
      continue;
    }
    if (ViewerScreen* screen = it.value().data()) {
      // Deletion waits for the event loop, so the screen is hidden now to disappear at once.
      screen->hide();
      screen->deleteLater();
    }
    it = _screens.erase(it);
  }

  QList<QWidget*> ordered;
  QWidget* shown = nullptr;
  const std::optional<ViewerTab> active = state.active();
  for (const ViewerTab& tab : state.tabs()) {
    ViewerConnectionInputs inputs = inputsFor(tab, state);
    // A missing entry and a screen deleted elsewhere both give null, and a new screen is then
    // built under the same id.
    ViewerScreen* screen = _screens.value(tab.id).data();
    if (!screen) {
      ViewerScreenController* controller = _env.createController(inputs);
      screen = new ViewerScreen(controller, _env.screenEnv, _body);
      screen->setProperty("tabId", tab.id);
      _screens.insert(tab.id, screen);
    } else {
      screen->setInputs(std::move(inputs));
    }
    // Follows the desk's tab order, which the hash does not keep.
    ordered << screen;
    if (active && active->id == tab.id) shown = screen;
  }
  const bool grid = state.layout() == ViewerLayout::Grid && state.tabs().size() >= 2;
  _body->arrange(ordered, grid, shown);
}

void ViewerHub::addConnection() {
  if (_desk.state().tabs().size() >= ViewerDesk::kMaxTabs) {
    showRemoteViewerError(this, DeskRefusal::tabLimit);
    return;
  }
  QList<RecentRemote> recents;
  if (_env.recentRemotes) {
    try {
      recents = _env.recentRemotes();
    } catch (const std::exception& e) {
      qDebug().noquote() << "[viewer] recents unavailable:" << e.what();
    }
  }
  QPointer<ViewerHub> self = this;
  AddConnectionDialog::open(this, recents, [self](std::optional<ConnectDraft> draft) {
    if (!self || !draft) return;
    const auto error = openRemoteViewer(self->_desk, draft->code, draft->password, draft->title);
    showRemoteViewerError(self, error);
  });
}

}  // namespace halvoren
