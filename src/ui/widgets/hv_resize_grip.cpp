/*
 * Implements a window-edge handle that tries the window system's resize first and does the
 * resizing itself only when that is refused. A press decides which of the two applies, and moves
 * act only in the manual case. The press position and starting geometry saved then are the base
 * for every later move, until a release ends the resize.
 */
#include "ui/widgets/hv_resize_grip.h"

#include <QMouseEvent>
#include <QWindow>

namespace halvoren::ui {

namespace {
Qt::CursorShape cursorFor(Qt::Edges edges) {
  const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
  const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
  if (horizontal && vertical) {
    const bool falling = (edges & Qt::LeftEdge) == bool(edges & Qt::TopEdge);
    return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  }
  return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}
}  // namespace

HvResizeGrip::HvResizeGrip(Qt::Edges edges, QWidget* parent) : QWidget(parent), _edges(edges) {
  setObjectName(QStringLiteral("hvResizeGrip"));
  setAttribute(Qt::WA_NoSystemBackground);
  setCursor(cursorFor(edges));
}

void HvResizeGrip::mousePressEvent(QMouseEvent* event) {
  // Accepted before the button test, so a press of another button on the grip does not travel on
  // to the parent widget.
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  _manual = false;
  QWindow* handle = window()->windowHandle();
  if (handle && handle->startSystemResize(_edges)) return;
  _manual = true;
  _pressAt = event->globalPosition().toPoint();
  _startGeometry = window()->geometry();
}

void HvResizeGrip::mouseMoveEvent(QMouseEvent* event) {
  if (!_manual || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint d = event->globalPosition().toPoint() - _pressAt;
  const QSize least = window()->minimumSize();
  // Each move starts again from the geometry at the press, so clamped steps do not add up. With
  // left 100, right 499 and minimum width 300, the left edge stops at 499 - 300 + 1 = 200, because
  // QRect's right edge is inclusive.
  QRect g = _startGeometry;
  if (_edges & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() - least.width() + 1));
  if (_edges & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + least.width() - 1));
  if (_edges & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() - least.height() + 1));
  if (_edges & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() + least.height() - 1));
  window()->setGeometry(g);
}

void HvResizeGrip::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  _manual = false;
}

}  // namespace halvoren::ui
