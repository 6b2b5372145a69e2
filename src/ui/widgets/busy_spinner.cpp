/*
 * Draws a three-quarter arc that a timer turns step by step; the show and hide events start and
 * stop that timer.
 */
#include "ui/widgets/busy_spinner.h"

#include "ui/theme/halvoren_theme.h"

#include <QPainter>
#include <QTimer>

namespace halvoren::ui {

BusySpinner::BusySpinner(int size, QWidget* parent)
    : QWidget(parent), _size(size), _colour(HalvorenTheme::accent()), _timer(new QTimer(this)) {
  setFixedSize(size, size);
  _timer->setInterval(16);
  connect(_timer, &QTimer::timeout, this, [this] {
    // 60 steps of 6 degrees at 16 ms make a turn in about a second.
    _angle = (_angle + 6) % 360;
    update();
  });
}

void BusySpinner::setColour(const QColor& colour) {
  _colour = colour;
  update();
}

QSize BusySpinner::sizeHint() const {
  return {_size, _size};
}

void BusySpinner::showEvent(QShowEvent*) {
  _timer->start();
}

void BusySpinner::hideEvent(QHideEvent*) {
  _timer->stop();
}

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Size 28 gives about 3.1; below 18 the minimum of 2 applies.
  const qreal stroke = std::max(2.0, _size / 9.0);
  QPen pen(_colour, stroke);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const QRectF r = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
  // Qt counts arcs in sixteenths of a degree, counterclockwise, so the minus sign turns the arc
  // clockwise.
  p.drawArc(r, -_angle * 16, 270 * 16);
}

}  // namespace halvoren::ui
