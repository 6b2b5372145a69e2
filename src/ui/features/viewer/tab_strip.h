/*
 * The controls above the desk ask for changes through signals and change nothing in the desk
 * themselves. ViewerHub connects those signals to the desk, and the resulting state comes back in
 * through setState.
 */
#pragma once

#include "services/viewer/viewer_desk_state.h"

#include <QMap>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;

namespace halvoren {

namespace ui {
class HvIconAction;
}
class SessionChip;

// The strip above the desk: home, add, layout toggle, then one chip per tab.
class TabStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 44;
  static constexpr int kChipSpacing = 6;

  explicit TabStrip(QWidget* parent = nullptr);

  // The hub calls this for every desk state change and passes ViewerDesk::kMaxTabs as the limit.
  void setState(const ViewerDeskState& state, int maxTabs);

  ui::HvIconAction* homeButton() const { return _home; }
  ui::HvIconAction* addButton() const { return _add; }
  ui::HvIconAction* layoutButton() const { return _layout; }
  QList<SessionChip*> chips() const;

 signals:
  void homeRequested();
  void addRequested();
  void layoutToggleRequested();
  void focusRequested(const QString& tabId);
  void closeRequested(const QString& tabId);

 private:
  ui::HvIconAction* _home;
  ui::HvIconAction* _add;
  ui::HvIconAction* _layout;
  QScrollArea* _scroll;
  QWidget* _chipRow;
  QHBoxLayout* _chipLayout;
  // QMap iterates in key order, so the map itself does not record the order of the tabs.
  QMap<QString, SessionChip*> _chips;
};

}  // namespace halvoren
