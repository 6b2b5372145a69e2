/*
 * Paints one rail entry from its icon, label and selected flag. Clicking does not change the flag;
 * the owner sets it through setSelected().
 */
#include "ui/features/shell/rail_entry.h"

#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"

#include <QPainter>

namespace halvoren::ui {

RailEntry::RailEntry(QString key, QString icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent), _key(std::move(key)), _icon(std::move(icon)) {
  setText(label);
  setObjectName(QStringLiteral("rail_") + _key);
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint on enter and leave, which the underMouse() test in paintEvent() relies on.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(label);
}

void RailEntry::setSelected(bool selected) {
  if (_selected == selected) return;
  _selected = selected;
  update();
}

void RailEntry::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() && !_selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 12));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
  }
  const QColor c = _selected ? HalvorenTheme::accent() : HalvorenTheme::muted();
  const int s = 22;
  p.drawPixmap((width() - s) / 2, 9, HvIcons::pixmap(_icon, s, c, devicePixelRatioF()));
  p.setPen(_selected ? HalvorenTheme::accent() : HalvorenTheme::text().darker(112));
  p.setFont(HalvorenTheme::font(12, _selected ? QFont::Bold : QFont::Medium));
  // The icon covers y 9 to 31 and the label box y 35 to 53, so both fit the 58 px height of
  // sizeHint().
  p.drawText(QRect(0, 9 + s + 4, width(), 18), Qt::AlignHCenter | Qt::AlignTop, text());
}

}  // namespace halvoren::ui
