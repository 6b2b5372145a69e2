#include "ui/features/home/file_xfer_bar.h"

#include "ui/features/home/home_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/hv_icon_action.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace halvoren::ui {

FileXferBar::FileXferBar(QWidget* parent)
    : QWidget(parent),
      _icon(new QLabel(this)),
      _line(new QLabel(this)),
      _progress(new QProgressBar(this)),
      _percentLabel(new QLabel(this)),
      _cancel(new HvIconAction(QStringLiteral("close"), HomeWording::cancelTransfer(), this)) {
  setObjectName(QStringLiteral("fileXferBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 8, 10);
  row->setSpacing(12);
  _icon->setFixedSize(20, 20);
  row->addWidget(_icon);
  auto* col = new QVBoxLayout;
  col->setSpacing(6);
  _line->setFont(HalvorenTheme::font(13, QFont::Medium));
  col->addWidget(_line);
  // A thousand steps for a hundred percent; setTransfer() must multiply by the same factor of ten.
  _progress->setRange(0, 1000);
  _progress->setTextVisible(false);
  _progress->setFixedHeight(4);
  col->addWidget(_progress);
  row->addLayout(col, 1);
  // Monospaced digits keep the label from jittering as the number changes.
  _percentLabel->setFont(HalvorenTheme::codeDisplay(13, 0));
  _percentLabel->setMinimumWidth(44);
  _percentLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(_percentLabel);
  row->addWidget(_cancel);
  connect(_cancel, &HvIconAction::triggered, this, &FileXferBar::cancelRequested);
  setTransfer(HomeWording::file(), 0, false, QString());
}

void FileXferBar::setTransfer(const QString& name, int percent, bool receiving, const QString& speed) {
  // Only the fill is clamped: 130 gives _percent 100 and a bar value of 1000, while the label
  // below reads 130%.
  _percent = std::clamp(percent, 0, 100);
  _icon->setPixmap(HvIcons::pixmap(receiving ? QStringLiteral("download") : QStringLiteral("upload"), 20,
                                   HalvorenTheme::accent(), devicePixelRatioF()));
  QString text = (receiving ? HomeWording::receiving() : HomeWording::sendingFile()) + u' ' + name;
  // An empty speed drops the brackets as well, so the line ends with the file name.
  if (!speed.isEmpty()) text += QStringLiteral(" (") + speed + u')';
  _line->setText(text);
  _progress->setValue(_percent * 10);
  _percentLabel->setText(QString::number(percent) + u'%');
}

QString FileXferBar::line() const {
  return _line->text();
}

void FileXferBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(HalvorenTheme::hairline(), 1));
  p.setBrush(HalvorenTheme::surface());
  // A one-pixel pen is centred on its path, so the half-pixel inset keeps the border inside the
  // widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

}  // namespace halvoren::ui
