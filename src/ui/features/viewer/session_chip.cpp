/*
 * Draws one tab as a rounded pill and turns mouse input into signals carrying the tab's id. The
 * chip does not change its own title or highlight on a click; both are set from outside through
 * setTitle() and setActive().
 */
#include "ui/features/viewer/session_chip.h"

#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_icon_action.h"
#include "wording/viewer_wording.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace halvoren {

using ui::HalvorenTheme;
using ui::HvIconAction;

SessionChip::SessionChip(const QString& tabId, QWidget* parent) : QWidget(parent), _tabId(tabId) {
  setObjectName(QStringLiteral("viewer.chip"));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(30);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 4, 0);
  row->setSpacing(4);
  _title = new QLabel(this);
  _title->setFont(HalvorenTheme::font(12, QFont::Medium));
  row->addWidget(_title);
  _close = new HvIconAction(QStringLiteral("close"), ViewerWording::closeTab(), this);
  _close->setObjectName(QStringLiteral("viewer.chipClose"));
  _close->setIconSize(12);
  _close->setFocusPolicy(Qt::NoFocus);
  connect(_close, &HvIconAction::triggered, this, [this] { emit closeRequested(_tabId); });
  row->addWidget(_close);
  // Gives the label its inactive colour; the default of _active alone would not.
  setActive(false);
}

// The label holds the shortened text, so the full one is kept apart for title() and the tooltip.
void SessionChip::setTitle(const QString& title) {
  _fullTitle = title;
  _title->setText(_title->fontMetrics().elidedText(title, Qt::ElideRight, kTitleMaxWidth));
  _title->setToolTip(title);
}

void SessionChip::setActive(bool active) {
  _active = active;
  HalvorenTheme::setTextColour(_title, active ? HalvorenTheme::text() : HalvorenTheme::muted());
  update();
}

// Taken here, so the press stays the chip's and never reaches the window's drag.
void SessionChip::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void SessionChip::mouseReleaseEvent(QMouseEvent* event) {
  // A press that is dragged off the chip before release focuses nothing.
  if (rect().contains(event->position().toPoint())) emit focusRequested(_tabId);
}

void SessionChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = HalvorenTheme::accent();
  p.setPen(QPen(_active ? HalvorenTheme::withOpacity(accent, 0.55) : HalvorenTheme::hairline(), 1));
  p.setBrush(_active ? HalvorenTheme::withOpacity(accent, 0.16) : QColor(255, 255, 255, 8));
  // The 1 px pen is centred on the path, so the half-pixel inset puts the stroke on whole pixels:
  // a 100x30 chip draws a 99x29 rectangle. Radius 15 is half the fixed height.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
}

}  // namespace halvoren
