/*
 * Builds a fixed arrow polygon and paints it in three layers at the pointer position, restoring
 * the painter's state afterwards.
 */
#include "ui/features/viewer/local_remote_cursor.h"

#include <QPainter>
#include <QPen>

namespace halvoren {

QPainterPath LocalRemoteCursor::arrowPath() {
  QPainterPath path;
  path.moveTo(0, 0);
  path.lineTo(0, 21);
  path.lineTo(5.2, 16.2);
  path.lineTo(9.2, 25);
  path.lineTo(12.2, 23.8);
  path.lineTo(7.6, 14.4);
  path.lineTo(14, 14.4);
  path.closeSubpath();
  return path;
}

void LocalRemoteCursor::paint(QPainter& painter, QPointF tip) {
  static const QColor kOutline(0x0B, 0x12, 0x20);
  static const QColor kBody(0x14, 0xB8, 0xA6);
  const QPainterPath path = arrowPath().translated(tip);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPen dark(kOutline, 2.4);
  dark.setJoinStyle(Qt::RoundJoin);
  // Strokes are centred on the edge: the dark one reaches 1.2 outside, the fill covers its inner
  // half, and the white one leaves about 0.65 of dark rim.
  painter.strokePath(path, dark);
  painter.fillPath(path, kBody);
  QPen white(Qt::white, 1.1);
  white.setJoinStyle(Qt::RoundJoin);
  painter.strokePath(path, white);
  painter.restore();
}

}  // namespace halvoren
