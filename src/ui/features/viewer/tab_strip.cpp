/*
 * Lays out three actions and a scrolling row of chips, and brings them into line with the desk
 * state given to setState(). Chips are kept in _chips by tab id, so a tab that stays open keeps
 * its widget while its place, title and highlight are set again. Clicks only go out as signals;
 * the strip's look changes with the next setState().
 */
#include "ui/features/viewer/tab_strip.h"

#include "ui/features/viewer/session_chip.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_icon_action.h"
#include "wording/viewer_wording.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

namespace halvoren {

using ui::HalvorenTheme;
using ui::HvIconAction;

TabStrip::TabStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("viewer.tabStrip"));
  setFixedHeight(kHeight);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, HalvorenTheme::background());
  setPalette(pal);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(2);

  _home = new HvIconAction(QStringLiteral("desk_home"), ViewerWording::backHome(), this);
  _home->setObjectName(QStringLiteral("viewer.home"));
  _add = new HvIconAction(QStringLiteral("desk_add"), QString(), this);
  _add->setObjectName(QStringLiteral("viewer.add"));
  _layout = new HvIconAction(QStringLiteral("desk_grid"), QString(), this);
  _layout->setObjectName(QStringLiteral("viewer.layout"));
  for (HvIconAction* action : {_home, _add, _layout}) {
    // Clicking an action leaves the keyboard focus where it was.
    action->setFocusPolicy(Qt::NoFocus);
    row->addWidget(action);
  }
  connect(_home, &HvIconAction::triggered, this, &TabStrip::homeRequested);
  connect(_add, &HvIconAction::triggered, this, &TabStrip::addRequested);
  connect(_layout, &HvIconAction::triggered, this, &TabStrip::layoutToggleRequested);
  row->addSpacing(8);

  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the chip row grow to the viewport's width, so its stretch can fill the space to the right
  // of the chips.
  _scroll->setWidgetResizable(true);
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->viewport()->setAutoFillBackground(false);
  _chipRow = new QWidget(_scroll);
  _chipRow->setAutoFillBackground(false);
  _chipLayout = new QHBoxLayout(_chipRow);
  _chipLayout->setContentsMargins(0, 6, 0, 6);
  _chipLayout->setSpacing(kChipSpacing);
  // This stretch stays last, because setState() inserts chips at indices before it.
  _chipLayout->addStretch(1);
  _scroll->setWidget(_chipRow);
  row->addWidget(_scroll, 1);
  // Room on the right for the window buttons that float over every screen.
  row->addSpacing(130);
}

// Reads the layout, not _chips, so the result is in on-screen order. The stretch item has no
// widget and fails the cast.
QList<SessionChip*> TabStrip::chips() const {
  QList<SessionChip*> out;
  for (int i = 0; i < _chipLayout->count(); ++i) {
    if (auto* chip = qobject_cast<SessionChip*>(_chipLayout->itemAt(i)->widget())) out << chip;
  }
  return out;
}

void TabStrip::setState(const ViewerDeskState& state, int maxTabs) {
  const int open = int(state.tabs().size());
  // With maxTabs 4, three open tabs leave the action enabled; the fourth disables it and switches
  // the tooltip to the limit text.
  _add->setActionEnabled(open < maxTabs);
  _add->setToolTip(open < maxTabs ? ViewerWording::addConnection(open, maxTabs)
                                  : ViewerWording::addLimitReached());
  const bool grid = state.layout() == ViewerLayout::Grid;
  _layout->setActionEnabled(open >= 2);
  _layout->setToolTip(open < 2 ? ViewerWording::gridNeedsTwo()
                      : grid   ? ViewerWording::showSingle()
                               : ViewerWording::showGrid());
  // The icon shows the arrangement a click leads to: desk_single while in a usable grid, desk_grid
  // otherwise. A grid state with one tab still shows desk_grid, on a disabled action.
  _layout->setIconName(grid && open >= 2 ? QStringLiteral("desk_single") : QStringLiteral("desk_grid"));

  // Chips follow the tabs in order; a chip whose tab is gone goes with it.
  QStringList ids;
  for (const ViewerTab& tab : state.tabs()) ids << tab.id;
  for (auto it = _chips.begin(); it != _chips.end();) {
    if (!ids.contains(it.key())) {
      // This call may be running inside the chip's own closeRequested signal, so deletion waits
      // for the event loop. Taking it out of the layout at once keeps chips() and the insert
      // positions below right.
      it.value()->deleteLater();
      _chipLayout->removeWidget(it.value());
      it = _chips.erase(it);
    } else {
      ++it;
    }
  }
  // Without an active tab no chip is highlighted.
  const std::optional<ViewerTab> active = state.active();
  for (int i = 0; i < state.tabs().size(); ++i) {
    const ViewerTab& tab = state.tabs()[i];
    SessionChip* chip = _chips.value(tab.id);
    if (!chip) {
      chip = new SessionChip(tab.id, _chipRow);
      connect(chip, &SessionChip::focusRequested, this, &TabStrip::focusRequested);
      connect(chip, &SessionChip::closeRequested, this, &TabStrip::closeRequested);
      _chips.insert(tab.id, chip);
    }
    // Taking each chip out and putting it back at i sorts the row: after step i, places 0 to i
    // match the tabs. With chips A B C and tabs C A B, the first step already gives C A B. For a
    // new chip there is nothing to remove.
    _chipLayout->removeWidget(chip);
    _chipLayout->insertWidget(i, chip);
    chip->setTitle(ViewerWording::tabTitle(tab.title));
    chip->setActive(active && active->id == tab.id);
  }
}

}  // namespace halvoren
