#pragma once

#include <QList>
#include <QRect>
#include <QSize>

namespace halvoren {

// Where the grid puts its screens: two side by side in equal columns; three or four in two rows
// of two (the fourth cell of three stays empty and is returned too, for its filler). Cells are
// `gap` apart; odd pixels go to the left column and the top row.
QList<QRect> sessionGridCells(int screens, QSize area, int gap_px = 2);

}  // namespace halvoren
