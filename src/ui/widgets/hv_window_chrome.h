#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace halvoren::ui {

class HvResizeGrip;
class HvWindowControls;

// Stands in for the hidden title bar over the whole window: the content fills it; along the top,
// 36 px high from 56 px to 550 px before the right edge, a press that no control of the content
// took moves the window through the window system once the pointer moves (so a click on a tab
// chip, its close button or the desk's buttons is theirs, and a click on the bare strip does
// nothing); thin grips along every edge and at every corner resize it through the window system;
// the window buttons sit 10 px from the top, 12 px from the right. Grips and buttons stay above
// the content; the grips step aside while the window is maximised or full screen.
class HvWindowChrome : public QWidget {
  Q_OBJECT
 public:
  explicit HvWindowChrome(QWidget* parent = nullptr);

  // Takes ownership; replaces (and deletes) the previous content.
  void setContent(QWidget* content);
  QWidget* content() const { return _content; }
  HvWindowControls* controls() const { return _controls; }
  // Where a press on the bare content may move the window, in this widget's coordinates.
  QRect dragArea() const;
  QList<HvResizeGrip*> resizeGrips() const { return _grips; }

  static constexpr int kDragHeight = 36;
  static constexpr int kDragLeft = 56;
  static constexpr int kDragRightGap = 550;
  static constexpr int kGripThickness = 5;
  static constexpr int kGripCorner = 12;

 signals:
  // The close button was pressed.
  void closeRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Presses the content let through (no control of it accepted them) arrive here.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void layoutOverlay();

  QWidget* _content = nullptr;
  HvWindowControls* _controls;
  QList<HvResizeGrip*> _grips;
  // A press on the bare strip, waiting for the pointer to move.
  bool _dragPending = false;
  bool _manualMove = false;
  QPoint _pressAt;
  QPoint _grab;
};

}  // namespace halvoren::ui
