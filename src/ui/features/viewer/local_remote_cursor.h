#pragma once

#include <QPainterPath>
#include <QPointF>

class QPainter;

namespace halvoren {

// The small arrow drawn where the local pointer is while the remote has the pointer: the system
// pointer is hidden over the picture then, and the host's own cursor arrives a frame or more late.
class LocalRemoteCursor {
 public:
  static constexpr int kWidth = 20;
  static constexpr int kHeight = 26;

  // The arrow's outline with its tip at (0, 0).
  static QPainterPath arrowPath();
  // Dark outline, teal body, white outline, tip at `tip`.
  static void paint(QPainter& painter, QPointF tip);
};

}  // namespace halvoren
