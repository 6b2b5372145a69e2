/*
 * Paints one line of text, shortened to the widget's width at paint time while the full string
 * stays stored. Widening the widget therefore brings the cut part back.
 */
#include "ui/features/history/elided_label.h"

#include "ui/theme/halvoren_theme.h"

#include <QFontMetrics>
#include <QPainter>

namespace halvoren::ui {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QWidget(parent), _text(text), _colour(HalvorenTheme::text()) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  updateGeometry();
  update();
}

void ElidedLabel::setColour(const QColor& colour) {
  _colour = colour;
  update();
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(_text), fm.height()};
}

// Zero width lets a layout squeeze the label below its text's natural width, which is what makes
// the ellipsis appear; the height stays one line.
QSize ElidedLabel::minimumSizeHint() const {
  return {0, QFontMetrics(font()).height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(_colour);
  p.setFont(font());
  const QString shown = QFontMetrics(font()).elidedText(_text, Qt::ElideRight, width());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace halvoren::ui
