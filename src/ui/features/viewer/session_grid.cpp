/*
 * Positions the session screens inside one widget, in cells or one at full size. arrange() stores
 * the screens and the mode, and place() applies them, again on each resize; the filler rectangle
 * it leaves is what paintEvent() draws.
 */
#include "ui/features/viewer/session_grid.h"

#include "ui/features/viewer/session_grid_geometry.h"

#include <QPainter>

namespace halvoren {

namespace {
// The empty fourth cell: a very dark plain colour, darker than the window background.
const QColor kFiller(0x05, 0x08, 0x0F);
}  // namespace

SessionGrid::SessionGrid(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("viewer.sessionGrid"));
  // Qt no longer clears the background, so paintEvent() has to cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void SessionGrid::arrange(const QList<QWidget*>& screens, bool grid, QWidget* shown) {
  _screens.clear();
  for (QWidget* screen : screens) {
    // setParent() hides a widget, so screens that are already children are left alone.
    if (screen->parentWidget() != this) screen->setParent(this);
    _screens << screen;
  }
  _grid = grid;
  _shown = shown;
  place();
  update();
}

void SessionGrid::place() {
  _filler = {};
  QList<QWidget*> live;
  for (const auto& screen : std::as_const(_screens)) {
    // Screens deleted since the last arrange() have become null pointers and are skipped.
    if (screen) live << screen;
  }
  if (_grid) {
    const QList<QRect> cells = sessionGridCells(int(live.size()), size(), kGapPx);
    for (int i = 0; i < live.size(); ++i) {
      live[i]->setGeometry(cells.value(i));
      live[i]->show();
    }
    // Three screens get four cells; the last one becomes the filler.
    if (cells.size() > live.size()) _filler = cells.last();
    return;
  }
  for (QWidget* screen : live) {
    if (screen == _shown) {
      screen->setGeometry(rect());
      screen->show();
      screen->raise();
    } else {
      screen->hide();
    }
  }
}

void SessionGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void SessionGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The gaps between cells show this black.
  p.fillRect(rect(), Qt::black);
  if (!_filler.isNull()) p.fillRect(_filler, kFiller);
}

}  // namespace halvoren
