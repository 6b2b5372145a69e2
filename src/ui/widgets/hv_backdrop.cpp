/*
 * Paints a gradient with two glows over it, behind whatever the body layout holds. Everything is
 * computed from the current size at each paint, so a resize needs no extra state.
 */
#include "ui/widgets/hv_backdrop.h"

#include "ui/theme/halvoren_theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace halvoren::ui {

namespace {
void glow(QPainter& p, QPointF centre, qreal diameter, QColor colour) {
  QRadialGradient g(centre, diameter / 2);
  g.setColorAt(0, colour);
  // The rim has the same colour at zero alpha, so the disc fades out without an edge.
  colour.setAlpha(0);
  g.setColorAt(1, colour);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(centre, diameter / 2, diameter / 2);
}
}  // namespace

HvBackdrop::HvBackdrop(QWidget* parent) : QWidget(parent), _body(new QVBoxLayout(this)) {
  _body->setContentsMargins(0, 0, 0, 0);
  _body->setSpacing(0);
}

void HvBackdrop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, width(), height());
  bg.setColorAt(0, HalvorenTheme::background());
  bg.setColorAt(0.55, HalvorenTheme::surface());
  bg.setColorAt(1, QColor(0x07, 0x0D, 0x18));
  p.fillRect(rect(), bg);
  glow(p, QPointF(120, 90), 360, HalvorenTheme::withOpacity(HalvorenTheme::accent(), 0.18));
  // Tied to the right edge: at 1000 by 700 the centre is (920, 294), and the radius of 140 runs
  // past the window, which clips it.
  glow(p, QPointF(width() - 80, height() * 0.42), 280,
       HalvorenTheme::withOpacity(QColor::fromRgba(HalvorenTheme::kSkyGlow), 0.10));
}

}  // namespace halvoren::ui
