/*
 * Resolves which tab counts as active and makes edited copies of the desk state. Each with-method
 * copies the whole state, changes one field and leaves the original alone, so edits can be
 * chained.
 */
#include "services/viewer/viewer_desk_state.h"

namespace halvoren {

std::optional<ViewerTab> ViewerDeskState::active() const {
  if (_activeId) {
    for (const auto& tab : _tabs) {
      if (tab.id == *_activeId) return tab;
    }
  }
  if (!_tabs.isEmpty()) return _tabs.first();
  return std::nullopt;
}

int ViewerDeskState::activeIndex() const {
  const auto tab = active();
  if (!tab) return 0;
  for (int i = 0; i < _tabs.size(); ++i) {
    if (_tabs[i].id == tab->id) return i;
  }
  return 0;
}

// The active id is kept even if its tab is not in the new list; active() then falls back to the
// first tab.
ViewerDeskState ViewerDeskState::withTabs(QList<ViewerTab> tabs) const {
  ViewerDeskState copy = *this;
  copy._tabs = std::move(tabs);
  return copy;
}

ViewerDeskState ViewerDeskState::withActiveId(std::optional<QString> id) const {
  ViewerDeskState copy = *this;
  copy._activeId = std::move(id);
  return copy;
}

ViewerDeskState ViewerDeskState::withVisible(bool visible) const {
  ViewerDeskState copy = *this;
  copy._visible = visible;
  return copy;
}

ViewerDeskState ViewerDeskState::withLayout(ViewerLayout layout) const {
  ViewerDeskState copy = *this;
  copy._layout = layout;
  return copy;
}

}  // namespace halvoren
