#pragma once

#include "models/recent_remote.h"

#include <QWidget>

class QLabel;

namespace halvoren::ui {

class HvIconAction;

// One recent connection: with a remark, the remark in bold over "code  ·  ••••"; without one,
// the code in the code face over "••••". A tap fills the form (picked), the pencil or
// bookmark-plus edits the remark, the bin removes the entry at once.
class RecentRow : public QWidget {
  Q_OBJECT
 public:
  explicit RecentRow(const RecentRemote& remote, QWidget* parent = nullptr);

  const RecentRemote& remote() const { return _remote; }
  QString firstLine() const;
  QString secondLine() const;
  HvIconAction* remarkButton() const { return _remark; }
  HvIconAction* removeButton() const { return _remove; }

  static QString dots(const QString& password);

 signals:
  void picked(const RecentRemote& remote);
  void remarkRequested(const RecentRemote& remote);
  void removeRequested(const RecentRemote& remote);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  RecentRemote _remote;
  QLabel* _first;
  QLabel* _second;
  HvIconAction* _remark;
  HvIconAction* _remove;
  bool _hovered = false;
};

}  // namespace halvoren::ui
