#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace halvoren {

// The body of the desk: either one screen at a time (the others stay alive, hidden) or all of
// them side by side. Screens are children of this widget for their whole life and are only
// moved and shown or hidden, so switching the arrangement never rebuilds one.
class SessionGrid : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kGapPx = 2;

  explicit SessionGrid(QWidget* parent = nullptr);

  // screens in tab order; `grid` shows them all, otherwise only `shown` (nullptr: none).
  void arrange(const QList<QWidget*>& screens, bool grid, QWidget* shown);
  bool isGrid() const { return _grid; }
  // The empty cell of a three-screen grid (null otherwise).
  QRect fillerRect() const { return _filler; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  QList<QPointer<QWidget>> _screens;
  QPointer<QWidget> _shown;
  bool _grid = false;
  QRect _filler;
};

}  // namespace halvoren
