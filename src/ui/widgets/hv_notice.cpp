/*
 * Shows a timed message over a window, reusing one hidden child widget per window. The static
 * show() finds or creates that host through of(), and present() then sets the text, places the
 * box, raises it and starts the hide timer. An event filter on the window keeps a visible box
 * centred at the bottom and on top of its siblings.
 */
#include "ui/widgets/hv_notice.h"

#include "ui/theme/halvoren_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace halvoren::ui {

namespace {
constexpr int kBottomMargin = 24;
constexpr int kMaxWidth = 560;
}  // namespace

HvNotice::HvNotice(QWidget* window) : QWidget(window), _label(new QLabel(this)), _timer(new QTimer(this)) {
  // of() looks the host up by this name, so the two strings must stay equal or each call would
  // create another host.
  setObjectName(QStringLiteral("hvNotice"));
  // Clicks go through the box to whatever lies under it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 12, 18, 12);
  row->addWidget(_label);
  _label->setWordWrap(true);
  _label->setFont(HalvorenTheme::font(14));
  _label->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(HalvorenTheme::css(HalvorenTheme::text())));
  _timer->setSingleShot(true);
  connect(_timer, &QTimer::timeout, this, &QWidget::hide);
  window->installEventFilter(this);
  hide();
}

HvNotice* HvNotice::of(QWidget* from, bool create) {
  if (!from) return nullptr;
  QWidget* window = from->window();
  // Only direct children count: a dialog owned by this window can have a host of its own deeper in
  // the tree, and that one must not be picked.
  if (auto* host = window->findChild<HvNotice*>(QStringLiteral("hvNotice"), Qt::FindDirectChildrenOnly))
    return host;
  return create ? new HvNotice(window) : nullptr;
}

void HvNotice::show(QWidget* from, const QString& text, int duration_ms) {
  if (HvNotice* host = of(from)) host->present(text, duration_ms);
}

QString HvNotice::text() const {
  return _label->text();
}

void HvNotice::present(const QString& text, int duration_ms) {
  _label->setText(text);
  ++_shownCount;
  place();
  // Qualified because the static show() of this class hides the one from QWidget.
  QWidget::show();
  raise();
  // Starting a running timer restarts it, so a message that replaces another gets its full
  // duration.
  _timer->start(duration_ms);
  emit shown(text);
}

void HvNotice::place() {
  QWidget* window = parentWidget();
  if (!window) return;
  // Keeps 24 px free on each side of a narrow window: 500 px wide gives 452, while 608 and above
  // give the 560 limit.
  const int width = std::min(kMaxWidth, window->width() - 48);
  // 36 is the sum of the layout's left and right margins, 18 each.
  _label->setMaximumWidth(width - 36);
  adjustSize();
  const int w = std::min(width, sizeHint().width());
  // Wrapped text needs more height when narrower, so the height is asked for the final width; the
  // size hint serves when the layout gives no such height.
  resize(w, heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height());
  move((window->width() - this->width()) / 2, window->height() - this->height() - kBottomMargin);
}

bool HvNotice::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
  // Whatever the window stacks later (dialogs, overlays) must not hide the message.
  if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible()) raise();
  // The filter only watches; returning false lets the window handle the event itself.
  return false;
}

void HvNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(HalvorenTheme::hairline(), 1));
  p.setBrush(HalvorenTheme::surface());
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace halvoren::ui
