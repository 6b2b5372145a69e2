#pragma once

#include "models/recent_remote.h"

#include <QWidget>

class QPushButton;

namespace halvoren::ui {

class HvIconAction;

// One device of the connection history: its title, a muted line with the code, the password as
// dots and the time, and the row's actions. Tapping the row anywhere outside its buttons
// connects, like "连接".
class HistoryRow : public QWidget {
  Q_OBJECT
 public:
  enum class Action { viewScreenshots, copyCode, note, remark, remove, connect };

  HistoryRow(RecentRemote entry, int screenshotCount, QWidget* parent = nullptr);

  const RecentRemote& entry() const { return _entry; }
  // The second line as shown before cutting.
  QString detailText() const;
  // The icon action with this label as its tooltip, or nullptr when the row does not offer it.
  HvIconAction* iconAction(Action action) const;
  QPushButton* connectButton() const { return _connect; }

 signals:
  void actionRequested(halvoren::ui::HistoryRow::Action action);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  HvIconAction* addIconAction(const QString& icon, const QString& label, const QColor& colour, Action action);

  RecentRemote _entry;
  QList<std::pair<Action, HvIconAction*>> _actions;
  QPushButton* _connect = nullptr;
  bool _hovered = false;
};

}  // namespace halvoren::ui
