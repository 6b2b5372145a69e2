/*
 * Lays window furniture over a content widget and turns presses on a strip at the top into window
 * moves. Setting content, resizing and window state changes all lead to one layout step that
 * places the grips and buttons and raises them again. A move goes through two stages: a press in
 * the strip arms it, and enough pointer travel starts it, through the window system or by hand. A
 * release clears both stages.
 */
#include "ui/widgets/hv_window_chrome.h"

#include "ui/widgets/hv_resize_grip.h"
#include "ui/widgets/hv_window_controls.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

namespace halvoren::ui {

HvWindowChrome::HvWindowChrome(QWidget* parent) : QWidget(parent), _controls(new HvWindowControls(this)) {
  connect(_controls, &HvWindowControls::closeRequested, this, &HvWindowChrome::closeRequested);
  for (const Qt::Edges edges :
       {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge), Qt::Edges(Qt::BottomEdge),
        Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge, Qt::BottomEdge | Qt::LeftEdge,
        Qt::BottomEdge | Qt::RightEdge})
    _grips << new HvResizeGrip(edges, this);
  // Runs after the grips exist, since the layout walks that list.
  layoutOverlay();
}

void HvWindowChrome::setContent(QWidget* content) {
  if (_content == content) return;
  delete _content;
  _content = content;
  if (_content) {
    // Reparenting hides the widget and puts it on top of its siblings. It must be shown again, and
    // the layout below must lift the grips and buttons back over it.
    _content->setParent(this);
    _content->setGeometry(rect());
    _content->show();
  }
  layoutOverlay();
}

QRect HvWindowChrome::dragArea() const {
  // A 1200 px wide window gives 1200 - 56 - 550 = 594 px of strip. At 606 px or less the width is
  // 0, the rectangle contains no point and no press can start a move.
  return QRect(kDragLeft, 0, std::max(0, width() - kDragLeft - kDragRightGap), kDragHeight);
}

void HvWindowChrome::resizeEvent(QResizeEvent*) {
  if (_content) _content->setGeometry(rect());
  layoutOverlay();
}

void HvWindowChrome::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) layoutOverlay();
}

void HvWindowChrome::layoutOverlay() {
  const int w = width();
  const int h = height();
  const int t = kGripThickness;
  const int c = kGripCorner;
  // A window that fills the screen has no edge to pull.
  const bool resizable = !(window()->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
  for (HvResizeGrip* grip : _grips) {
    const Qt::Edges e = grip->edges();
    const bool corner = (e & (Qt::LeftEdge | Qt::RightEdge)) && (e & (Qt::TopEdge | Qt::BottomEdge));
    QRect r;
    if (corner) {
      // Corners are squares of kGripCorner; the edge grips below start and end where these stop,
      // so grips do not overlap in a window at least two corners wide and high. At 800 px wide the
      // top grip runs from x = 12 for 776 px.
      r = QRect((e & Qt::LeftEdge) ? 0 : w - c, (e & Qt::TopEdge) ? 0 : h - c, c, c);
    } else if (e & (Qt::LeftEdge | Qt::RightEdge)) {
      r = QRect((e & Qt::LeftEdge) ? 0 : w - t, c, t, std::max(0, h - 2 * c));
    } else {
      r = QRect(c, (e & Qt::TopEdge) ? 0 : h - t, std::max(0, w - 2 * c), t);
    }
    grip->setGeometry(r);
    grip->setVisible(resizable);
    grip->raise();
  }
  const QSize size = _controls->sizeHint();
  _controls->setGeometry(w - 12 - size.width(), 10, size.width(), size.height());
  _controls->raise();
}

void HvWindowChrome::mousePressEvent(QMouseEvent* event) {
  // Any new press, whatever its button, first cancels a pending or manual move.
  _dragPending = false;
  _manualMove = false;
  if (event->button() != Qt::LeftButton || !dragArea().contains(event->position().toPoint())) {
    event->ignore();
    return;
  }
  event->accept();
  _dragPending = true;
  _pressAt = event->globalPosition().toPoint();
}

void HvWindowChrome::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->globalPosition().toPoint();
  if (_manualMove && (event->buttons() & Qt::LeftButton)) {
    window()->move(at - _grab);
    return;
  }
  if (!_dragPending || !(event->buttons() & Qt::LeftButton)) return;
  // Small jitter during a click must not move the window. With a drag distance of 10, a travel of
  // (6, 3) counts 9 and waits, while (6, 4) counts 10 and starts the move.
  if ((at - _pressAt).manhattanLength() < QApplication::startDragDistance()) return;
  // Cleared before the hand-over, so the window system is asked at most once per press.
  _dragPending = false;
  // The move goes to the window system when it takes it (so snapping and multi-monitor rules
  // apply); without a window manager (a bare X server) the window follows the pointer itself.
  QWindow* handle = window()->windowHandle();
  if (handle && handle->startSystemMove()) return;
  _manualMove = true;
  // Measured from the press point, not the current one, so the spot that was pressed stays under
  // the pointer. With the press at (500, 210) and the frame at (400, 200) the grab is (100, 10),
  // and a pointer at (512, 210) puts the window at (412, 200).
  _grab = _pressAt - window()->frameGeometry().topLeft();
  window()->move(at - _grab);
}

void HvWindowChrome::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  _dragPending = false;
  _manualMove = false;
}

void HvWindowChrome::mouseDoubleClickEvent(QMouseEvent* event) {
  // Does not call the base handler, which would treat the double-click as another press and arm a
  // move.
  event->setAccepted(dragArea().contains(event->position().toPoint()));
}

}  // namespace halvoren::ui
