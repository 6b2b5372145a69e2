/*
 * Splits an area into one, two or four cells; any count above two gives the same four.
 */
#include "ui/features/viewer/session_grid_geometry.h"

namespace halvoren {

QList<QRect> sessionGridCells(int screens, QSize area, int gap_px) {
  if (screens <= 0) return {};
  if (screens == 1) return {QRect(QPoint(0, 0), area)};
  // Adding 1 before halving gives the odd pixel to the left: width 101 with gap 2 yields 50 and
  // 49, the right column starting at 52.
  const int leftWidth = (area.width() - gap_px + 1) / 2;
  const int rightWidth = area.width() - gap_px - leftWidth;
  const int rightX = leftWidth + gap_px;
  if (screens == 2) {
    return {QRect(0, 0, leftWidth, area.height()), QRect(rightX, 0, rightWidth, area.height())};
  }
  const int topHeight = (area.height() - gap_px + 1) / 2;
  const int bottomHeight = area.height() - gap_px - topHeight;
  const int bottomY = topHeight + gap_px;
  return {QRect(0, 0, leftWidth, topHeight), QRect(rightX, 0, rightWidth, topHeight),
          QRect(0, bottomY, leftWidth, bottomHeight), QRect(rightX, bottomY, rightWidth, bottomHeight)};
}

}  // namespace halvoren
