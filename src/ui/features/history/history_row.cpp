#include "ui/features/history/history_row.h"

#include "ui/features/history/elided_label.h"
#include "ui/features/history/history_text.h"
#include "ui/features/history/history_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_icon_action.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvoren::ui {

HistoryRow::HistoryRow(RecentRemote entry, int screenshotCount, QWidget* parent)
    : QWidget(parent), _entry(std::move(entry)) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(18, 12, 14, 12);
  layout->setSpacing(6);

  // A remark of nothing but spaces counts as none. This choice also sets the title's font and the
  // remark icon, and detailText makes the same test before adding the code.
  const bool hasRemark = !_entry.remark().trimmed().isEmpty();
  auto* text = new QVBoxLayout;
  text->setSpacing(3);
  auto* title = new QLabel(_entry.title(), this);
  title->setObjectName(QStringLiteral("historyTitle"));
  title->setTextFormat(Qt::PlainText);
  title->setFont(hasRemark ? HalvorenTheme::font(15, QFont::Bold) : HalvorenTheme::codeDisplay(15));
  text->addWidget(title);
  auto* detail = new ElidedLabel(detailText(), this);
  detail->setObjectName(QStringLiteral("historyDetail"));
  QFont mono = HalvorenTheme::codeDisplay(12, 0);
  mono.setWeight(QFont::Normal);
  detail->setFont(mono);
  detail->setColour(HalvorenTheme::muted());
  text->addWidget(detail);
  layout->addLayout(text, 1);
  layout->addSpacing(8);

  const QColor accent = HalvorenTheme::accent();
  const QColor muted = HalvorenTheme::muted();
  // Without screenshots the button is not made at all, so iconAction returns nullptr for this
  // action.
  if (screenshotCount > 0)
    addIconAction(QStringLiteral("image"), HistoryWording::viewScreenshots(), accent,
                  Action::viewScreenshots);
  addIconAction(QStringLiteral("copy"), HistoryWording::copyCode(), muted, Action::copyCode);
  const bool hasNote = !_entry.note().trimmed().isEmpty();
  addIconAction(hasNote ? QStringLiteral("note_filled") : QStringLiteral("note"), HistoryWording::note(),
                hasNote ? accent : muted, Action::note);
  addIconAction(hasRemark ? QStringLiteral("pencil") : QStringLiteral("bookmark_plus"),
                HistoryWording::remark(), muted, Action::remark);
  addIconAction(QStringLiteral("close"), HistoryWording::remove(), muted, Action::remove);
  // The buttons stand in the order in which addIconAction appended them, so moving a call above
  // moves its button.
  for (const auto& [action, button] : _actions) layout->addWidget(button);
  layout->addSpacing(6);

  _connect = new QPushButton(HistoryWording::connect(), this);
  HalvorenTheme::setButtonKind(_connect, "primary");
  _connect->setCursor(Qt::PointingHandCursor);
  connect(_connect, &QPushButton::clicked, this, [this] { emit actionRequested(Action::connect); });
  layout->addWidget(_connect);
}

HvIconAction* HistoryRow::addIconAction(const QString& icon, const QString& label, const QColor& colour,
                                        Action action) {
  auto* button = new HvIconAction(icon, label, this);
  button->setColour(colour);
  connect(button, &HvIconAction::triggered, this, [this, action] { emit actionRequested(action); });
  _actions.append({action, button});
  return button;
}

QString HistoryRow::detailText() const {
  QStringList parts;
  if (!_entry.remark().trimmed().isEmpty()) parts << _entry.displayCode();
  // One bullet for each character: a password of six gives six bullets. An empty one adds an empty
  // part, which join still sets apart with a separator.
  parts << QString(_entry.password().size(), QChar(0x2022));
  parts << historyTimeText(_entry.lastUsedAt());
  return parts.join(QStringLiteral("  ·  "));
}

// The connect button is kept in its own member and not in this list, so asking for Action::connect
// gives nullptr as well.
HvIconAction* HistoryRow::iconAction(Action action) const {
  for (const auto& [a, button] : _actions)
    if (a == action) return button;
  return nullptr;
}

// Qt sends the release to the widget where the press began, even when the pointer has moved away.
// The rectangle test lets the user drag off the row to cancel.
void HistoryRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit actionRequested(Action::connect);
  QWidget::mouseReleaseEvent(event);
}

void HistoryRow::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QWidget::enterEvent(event);
}

void HistoryRow::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QWidget::leaveEvent(event);
}

// White at alpha 8 of 255, about 3%. Child widgets paint after their parent, so the tint lies
// beneath the labels and buttons.
void HistoryRow::paintEvent(QPaintEvent*) {
  if (!_hovered) return;
  QPainter p(this);
  p.fillRect(rect(), QColor(255, 255, 255, 8));
}

}  // namespace halvoren::ui
