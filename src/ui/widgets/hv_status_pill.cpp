/*
 * Draws a dot and a label inside a tinted capsule, with one colour worked out from the label and
 * the active flag. The colour is computed at each paint rather than stored, so setStatus() only
 * has to keep the two inputs and ask for a new layout and repaint. The size hint and the painting
 * share the same constants and font, and must change together.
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

HvStatusPill::HvStatusPill(const QString& label, bool active, QWidget* parent)
    : QWidget(parent), _label(label), _active(active) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(pillFont());
}

QColor HvStatusPill::colourFor(const QString& label, bool active) {
  static const char16_t* const kAlertWords[] = {u"失败", u"离线", u"断开", u"中断", u"结束"};
  // This is a substring match made before the flag is looked at: \"已离线\" contains \"离线\" and turns
  // alert even with active set.
  for (const char16_t* word : kAlertWords) {
    if (label.contains(QString::fromUtf16(word))) return HalvorenTheme::alert();
  }
  return active ? HalvorenTheme::success() : HalvorenTheme::muted();
}

void HvStatusPill::setStatus(const QString& label, bool active) {
  if (label == _label && active == _active) return;
  _label = label;
  _active = active;
  // The width follows the label, so the layout has to ask for the size again.
  updateGeometry();
  update();
}

QSize HvStatusPill::sizeHint() const {
  const QFontMetrics fm(font());
  // The fixed part is 20 + 7 + 6 = 33 px, so a label 40 px wide makes a pill of 73 by 26.
  return {kPadX * 2 + kDot + kGap + fm.horizontalAdvance(_label), kHeight};
}

void HvStatusPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = colour();
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(HalvorenTheme::withOpacity(c, 0.35), 1));
  p.setBrush(HalvorenTheme::withOpacity(c, 0.12));
  // A radius of half the height makes the ends full half circles.
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(kPadX, (height() - kDot) / 2.0, kDot, kDot));
  p.setPen(c);
  p.setFont(font());
  // Text starts at 10 + 7 + 6 = 23 px; the extra 2 px reach into the right padding, leaving slack
  // for glyphs that exceed the measured advance.
  p.drawText(QRect(kPadX + kDot + kGap, 0, width() - kPadX * 2 - kDot - kGap + 2, height()),
             Qt::AlignVCenter | Qt::AlignLeft, _label);
}

}  // namespace halvoren::ui
