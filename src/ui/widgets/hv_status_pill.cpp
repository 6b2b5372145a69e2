/*
 * Draws a fixed-height status pill whose width follows its label. The size hint and the painting
 * share the same constants, so the space reserved for dot, gap and text is the space drawn into. A
 * status change therefore asks for both a new layout and a repaint.
 */
#include "ui/widgets/hv_status_pill.h"

#include "ui/theme/halvoren_theme.h"

#include <QFontMetrics>
#include <QPainter>

namespace halvoren::ui {

namespace {
constexpr int kDot = 7;
constexpr int kPadX = 10;
constexpr int kGap = 6;
constexpr int kHeight = 26;

QFont pillFont() {
  return HalvorenTheme::font(12, QFont::Bold);
}
}  // namespace

HvStatusPill::HvStatusPill(const QString& label, Tone tone, QWidget* parent)
    : QWidget(parent), _label(label), _tone(tone) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(pillFont());
}

QColor HvStatusPill::colourFor(Tone tone) {
  switch (tone) {
    case Tone::ok:
      return HalvorenTheme::success();
    case Tone::alert:
      return HalvorenTheme::alert();
    case Tone::idle:
      break;
  }
  return HalvorenTheme::muted();
}

void HvStatusPill::setStatus(const QString& label, Tone tone) {
  // An unchanged status returns here, so repeated updates cost neither a layout pass nor a
  // repaint.
  if (label == _label && tone == _tone) return;
  _label = label;
  _tone = tone;
  // The size policy is fixed, so a layout gives a longer label more room only after it is told
  // that the hint changed.
  updateGeometry();
  update();
}

QSize HvStatusPill::sizeHint() const {
  const QFontMetrics fm(font());
  // A label 40 px wide gives 20 + 7 + 6 + 40 = 73 px; its text then starts at x = 23.
  return {kPadX * 2 + kDot + kGap + fm.horizontalAdvance(_label), kHeight};
}

void HvStatusPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = colour();
  // The half-pixel inset centres the 1 px border on pixel centres, keeping it sharp and inside the
  // widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(HalvorenTheme::withOpacity(c, 0.35), 1));
  p.setBrush(HalvorenTheme::withOpacity(c, 0.12));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(kPadX, (height() - kDot) / 2.0, kDot, kDot));
  p.setPen(c);
  p.setFont(font());
  p.drawText(QRect(kPadX + kDot + kGap, 0, width() - kPadX * 2 - kDot - kGap + 2, height()),
             Qt::AlignVCenter | Qt::AlignLeft, _label);
}

}  // namespace halvoren::ui
