#include "ui/features/home/recent_row.h"

#include "ui/features/home/home_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_icon_action.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace halvoren::ui {

namespace {
// A label that cuts its text with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(QString text, QWidget* parent) : QLabel(parent), _full(std::move(text)) {
    setMinimumWidth(40);
    // Ignored keeps the text's own width out of the layout, so a long title can shrink to 40 px
    // and setting the cut text cannot change the label's width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(QString());
  }
  QString full() const { return _full; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Cuts from the whole text, not from what is shown, so widening brings back letters lost
    // before.
    setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
  }

 private:
  QString _full;
};
}  // namespace

QString RecentRow::dots(const QString& password) {
  // One bullet per UTF-16 unit: "ab12" gives four, an empty password none.
  return QString(password.size(), QChar(0x2022));
}

RecentRow::RecentRow(const RecentRemote& remote, QWidget* parent) : QWidget(parent), _remote(remote) {
  setObjectName(QStringLiteral("recent_") + remote.deviceCode());
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 6, 8);
  row->setSpacing(6);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  // A remark of spaces alone counts as none.
  const bool hasRemark = !remote.remark().trimmed().isEmpty();
  _first = new ElidedLabel(remote.title(), this);
  _second =
      new ElidedLabel(hasRemark ? remote.displayCode() + QStringLiteral("  ·  ") + dots(remote.password())
                                : dots(remote.password()),
                      this);
  _first->setFont(hasRemark ? HalvorenTheme::font(14, QFont::Bold) : HalvorenTheme::codeDisplay(14, 1.2));
  _second->setFont(HalvorenTheme::font(12));
  _second->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  col->addWidget(_first);
  col->addWidget(_second);
  row->addLayout(col, 1);
  _remark = new HvIconAction(hasRemark ? QStringLiteral("pencil") : QStringLiteral("bookmark_plus"),
                             HomeWording::remark(), this);
  _remark->setIconSize(16);
  _remove = new HvIconAction(QStringLiteral("delete"), HomeWording::remove(), this);
  _remove->setIconSize(16);
  row->addWidget(_remark);
  row->addWidget(_remove);
  connect(_remark, &HvIconAction::triggered, this, [this] { emit remarkRequested(_remote); });
  connect(_remove, &HvIconAction::triggered, this, [this] { emit removeRequested(_remote); });
}

QString RecentRow::firstLine() const {
  // The cast holds because the constructor puts only an ElidedLabel here; the result is the uncut
  // text.
  return static_cast<ElidedLabel*>(_first)->full();
}
QString RecentRow::secondLine() const {
  return static_cast<ElidedLabel*>(_second)->full();
}

void RecentRow::mouseReleaseEvent(QMouseEvent* event) {
  // Dragging off the row before letting go picks nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit picked(_remote);
}

void RecentRow::enterEvent(QEnterEvent*) {
  _hovered = true;
  update();
}

void RecentRow::leaveEvent(QEvent*) {
  _hovered = false;
  update();
}

void RecentRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(HalvorenTheme::hairline(), 1));
  p.setBrush(_hovered ? QColor(255, 255, 255, 14) : QColor(255, 255, 255, 6));
  // The half-pixel inset keeps the 1 px outline, which is centred on its path, inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace halvoren::ui
