/*
 * Draws a three-quarter arc and advances it by 30 degrees every 60 ms, one turn in 720 ms, with
 * the timer tied to the show and hide events.
 */
#include "ui/features/viewer/busy_spinner.h"

#include <QPainter>

namespace halvoren {

BusySpinner::BusySpinner(int size_px, QColor colour, QWidget* parent)
    : QWidget(parent), _colour(std::move(colour)) {
  setFixedSize(size_px, size_px);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  _timer.setInterval(60);
  connect(&_timer, &QTimer::timeout, this, [this] {
    _angle = (_angle + 30) % 360;
    update();
  });
}

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal pen = qMax(2.0, width() / 10.0);
  QPen arc(_colour, pen, Qt::SolidLine, Qt::RoundCap);
  p.setPen(arc);
  const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise when positive, so negating
  // the growing angle turns the arc clockwise.
  p.drawArc(box, -_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
  _timer.start();
  QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event) {
  _timer.stop();
  QWidget::hideEvent(event);
}

}  // namespace halvoren
