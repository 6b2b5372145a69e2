/*
 * Draws a round-hover icon button and gates its input behind a flag of its own, apart from Qt's
 * enabled state. Mouse and key events reach QAbstractButton only while that flag is set; the base
 * class then turns them into clicked(), which the constructor's connection passes on as
 * triggered(). The setters change the stored icon, colour, size or flag and ask for a repaint, and
 * paintEvent builds the picture from those fields.
 */
#include "ui/widgets/hv_icon_action.h"

#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace halvoren::ui {

HvIconAction::HvIconAction(const QString& iconName, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), _iconName(iconName), _colour(HalvorenTheme::muted()) {
  setToolTip(tooltip);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(tooltip);
  // The flag is tested again here because a call to click() emits clicked() without passing
  // through the event handlers below.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_actionEnabled) emit triggered();
  });
}

void HvIconAction::setIconName(const QString& iconName) {
  if (iconName == _iconName) return;
  _iconName = iconName;
  update();
}

void HvIconAction::setActionEnabled(bool enabled) {
  if (enabled == _actionEnabled) return;
  _actionEnabled = enabled;
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void HvIconAction::setColour(const QColor& colour) {
  _colour = colour;
  update();
}

void HvIconAction::setIconSize(int size) {
  _iconSize = size;
  // The size hint depends on the icon size, and with the fixed size policy the layout must read it
  // again.
  updateGeometry();
  update();
}

QSize HvIconAction::sizeHint() const {
  // Leaves 8 px on each side of the icon: the default 18 gives a 34 by 34 button.
  return {_iconSize + 16, _iconSize + 16};
}

void HvIconAction::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_hovered && _actionEnabled) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 20));
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  // Set after the hover circle, which is drawn only for an enabled action, so the opacity affects
  // the icon alone.
  if (!_actionEnabled) p.setOpacity(0.35);
  const QPixmap pm = HvIcons::pixmap(_iconName, _iconSize, _colour, devicePixelRatioF());
  p.drawPixmap((width() - _iconSize) / 2, (height() - _iconSize) / 2, pm);
}

// A turned-off action keeps its tooltip, so the widget stays enabled and drops the input here.
void HvIconAction::mousePressEvent(QMouseEvent* event) {
  if (!_actionEnabled) {
    // Accepting the event keeps the click from travelling on to the parent widget.
    event->accept();
    return;
  }
  QAbstractButton::mousePressEvent(event);
}

void HvIconAction::mouseReleaseEvent(QMouseEvent* event) {
  if (!_actionEnabled) {
    event->accept();
    return;
  }
  QAbstractButton::mouseReleaseEvent(event);
}

void HvIconAction::keyPressEvent(QKeyEvent* event) {
  if (!_actionEnabled) {
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void HvIconAction::enterEvent(QEnterEvent* event) {
  // Recorded even while the action is off, so turning it on under the pointer shows the circle at
  // the next paint.
  _hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void HvIconAction::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace halvoren::ui
