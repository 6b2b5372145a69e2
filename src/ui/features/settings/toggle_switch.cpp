/*
 * Draws a checkable button as a fixed 44 by 24 px switch. The base class keeps the checked state,
 * and the painting only reads it.
 */
#include "ui/features/settings/toggle_switch.h"

#include "ui/theme/halvoren_theme.h"

#include <QPainter>

namespace halvoren::ui {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize ToggleSwitch::sizeHint() const {
  return {44, 24};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Centred, so a widget larger than the hint keeps the same switch: 64 px of width shifts it
  // right by 10.
  const QRectF track = QRectF(0, 0, 44, 24).translated((width() - 44) / 2.0, (height() - 24) / 2.0);
  p.setPen(isChecked() ? Qt::NoPen : QPen(HalvorenTheme::withOpacity(HalvorenTheme::muted(), 0.5), 1));
  p.setBrush(isChecked() ? HalvorenTheme::accent() : QColor(255, 255, 255, 18));
  p.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  const qreal knob = 18;
  // QRectF::right() is left plus width, so the knob starts 23 px into the track when on and 3 px
  // when off.
  const qreal x = isChecked() ? track.right() - knob - 3 : track.left() + 3;
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? HalvorenTheme::onAccent() : HalvorenTheme::muted());
  p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
}

}  // namespace halvoren::ui
