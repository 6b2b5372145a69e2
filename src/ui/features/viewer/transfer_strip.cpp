/*
 * Builds a fixed-height row for one file transfer and refills it on each progress report. The
 * constructor creates the labels, bar and cancel button once; show() then overwrites their
 * contents and makes the strip visible. A click on the button is only forwarded as
 * cancelRequested, so the row stays as it is until its owner acts.
 */
#include "ui/features/viewer/transfer_strip.h"

#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

namespace halvoren {

using ui::HalvorenTheme;
using ui::HvIcons;

TransferStrip::TransferStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("viewer.transferBar"));
  // A plain child widget does not paint its own background, so without this the Window colour set
  // below would not appear.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, HalvorenTheme::surface());
  pal.setColor(QPalette::WindowText, HalvorenTheme::text());
  setPalette(pal);
  setFixedHeight(40);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 4, 8, 4);
  row->setSpacing(10);
  _direction = new QLabel(this);
  row->addWidget(_direction);
  _name = new QLabel(this);
  _name->setFont(HalvorenTheme::font(13, QFont::Medium));
  // show() also uses this limit as the width at which it shortens the name.
  _name->setMaximumWidth(260);
  row->addWidget(_name);
  _bar = new QProgressBar(this);
  _bar->setRange(0, 100);
  _bar->setTextVisible(false);
  _bar->setFixedHeight(6);
  row->addWidget(_bar, 1);
  _percent = new QLabel(this);
  _percent->setFont(HalvorenTheme::font(12, QFont::DemiBold));
  _percent->setMinimumWidth(36);
  row->addWidget(_percent);
  _detail = new QLabel(this);
  _detail->setFont(HalvorenTheme::font(12));
  QPalette muted = _detail->palette();
  muted.setColor(QPalette::WindowText, HalvorenTheme::muted());
  _detail->setPalette(muted);
  row->addWidget(_detail);
  _cancel = new QToolButton(this);
  _cancel->setObjectName(QStringLiteral("viewer.transferCancel"));
  _cancel->setAutoRaise(true);
  _cancel->setFocusPolicy(Qt::NoFocus);
  _cancel->setIcon(HvIcons::pixmap(QStringLiteral("close"), 16, HalvorenTheme::muted()));
  connect(_cancel, &QToolButton::clicked, this, &TransferStrip::cancelRequested);
  row->addWidget(_cancel);
}

// Can be called again for every progress step, since each call replaces all the contents.
void TransferStrip::show(const QString& name, int percent, bool receiving,
                         const std::optional<QString>& detail) {
  _direction->setPixmap(HvIcons::pixmap(receiving ? QStringLiteral("download") : QStringLiteral("upload"), 16,
                                        HalvorenTheme::accent()));
  _name->setText(_name->fontMetrics().elidedText(name, Qt::ElideMiddle, _name->maximumWidth()));
  _name->setToolTip(name);
  // The label may hold a shortened text, so the full name is kept as a property for name() to
  // return.
  _name->setProperty("fullName", name);
  // Bar and label clamp alike: 130 shows as a full bar with "100%", and -5 as an empty one with
  // "0%".
  _bar->setValue(qBound(0, percent, 100));
  _percent->setText(QString::number(qBound(0, percent, 100)) + QLatin1Char('%'));
  _detail->setText(detail.value_or(QString()));
  _detail->setVisible(detail && !detail->isEmpty());
  QWidget::show();
}

QString TransferStrip::name() const {
  return _name->property("fullName").toString();
}

}  // namespace halvoren
