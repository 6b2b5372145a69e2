/*
 * Paints a rounded card behind a vertical layout that callers fill through body(). The highlighted
 * flag selects both the gradient and the border colour at paint time, so changing it needs only a
 * repaint. Padding lives in the layout's margins and has no part in the painting.
 */
#include "ui/widgets/hv_panel.h"

#include "ui/theme/halvoren_theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace halvoren::ui {

// Building the layout with this as its parent installs it on the panel, which then owns it.
HvPanel::HvPanel(QWidget* parent, bool highlighted, int padding)
    : QWidget(parent), _body(new QVBoxLayout(this)), _highlighted(highlighted) {
  _body->setContentsMargins(padding, padding, padding, padding);
  _body->setSpacing(10);
}

void HvPanel::setHighlighted(bool highlighted) {
  if (_highlighted == highlighted) return;
  _highlighted = highlighted;
  update();
}

void HvPanel::setPadding(int padding) {
  _body->setContentsMargins(padding, padding, padding, padding);
}

void HvPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1 px border on pixel centres and keeps it inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, kRadius, kRadius);
  QLinearGradient fill(r.topLeft(), r.bottomRight());
  const QColor surface = HalvorenTheme::surface();
  if (_highlighted) {
    QColor tinted = surface;
    // The weights add up to 1, so each channel stays in range: a surface value of 0.2 and an
    // accent value of 1.0 give 0.168 + 0.16 = 0.328.
    const QColor accent = HalvorenTheme::accent();
    // Accent laid over the surface at 16 %, fading to the plain surface.
    tinted.setRgbF(surface.redF() * 0.84f + accent.redF() * 0.16f,
                   surface.greenF() * 0.84f + accent.greenF() * 0.16f,
                   surface.blueF() * 0.84f + accent.blueF() * 0.16f);
    fill.setColorAt(0, tinted);
    fill.setColorAt(1, surface.darker(115));
  } else {
    fill.setColorAt(0, HalvorenTheme::withOpacity(surface.lighter(108), 0.95));
    fill.setColorAt(1, HalvorenTheme::withOpacity(surface.darker(118), 0.95));
  }
  p.fillPath(path, fill);
  p.setPen(QPen(
      _highlighted ? HalvorenTheme::withOpacity(HalvorenTheme::accent(), 0.35) : HalvorenTheme::hairline(),
      1.0));
  // The border is stroked after the fill on the same path, so the fill does not cover it.
  p.drawPath(path);
}

}  // namespace halvoren::ui
