#include "ui/widgets/hv_dialog.h"

#include "ui/theme/halvoren_theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvoren::ui {

namespace {
class DialogCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(HalvorenTheme::hairline(), 1));
    p.setBrush(HalvorenTheme::dialog());
    // The half-pixel inset centres the 1 px pen on whole pixels, so the outline stays sharp and
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
  }
};
}  // namespace

HvDialog::HvDialog(QWidget* anyWidgetInWindow, const QString& title, int width)
    : QWidget(anyWidgetInWindow->window()),
      _card(new DialogCard(this)),
      _title(new QLabel(title, _card)),
      _body(new QVBoxLayout),
      _actions(new QHBoxLayout),
      _width(width) {
  setObjectName(QStringLiteral("hvDialog"));
  setFocusPolicy(Qt::StrongFocus);
  _card->setObjectName(QStringLiteral("hvDialogCard"));
  auto* column = new QVBoxLayout(_card);
  column->setContentsMargins(24, 22, 24, 18);
  column->setSpacing(14);
  _title->setFont(HalvorenTheme::font(20, QFont::DemiBold));
  _title->setWordWrap(true);
  column->addWidget(_title);
  _body->setSpacing(10);
  column->addLayout(_body);
  _actions->setSpacing(8);
  // The leading stretch pushes the buttons added later to the right.
  _actions->addStretch(1);
  column->addLayout(_actions);
  parentWidget()->installEventFilter(this);
  hide();
}

QPushButton* HvDialog::addAction(const QString& text, const QString& result, const char* kind) {
  auto* button = new QPushButton(text, _card);
  HalvorenTheme::setButtonKind(button, kind);
  button->setCursor(Qt::PointingHandCursor);
  connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  _actions->addWidget(button);
  return button;
}

void HvDialog::open() {
  if (_open || _finished) return;
  _open = true;
  place();
  show();
  raise();
  // Escape reaches keyPressEvent only with the focus inside the dialog.
  setFocus();
}

bool HvDialog::focusNextPrevChild(bool next) {
  QWidget* from = QApplication::focusWidget();
  if (!from || (from != this && !isAncestorOf(from))) from = this;
  // The window's focus chain is a ring; the dialog's controls are the part of it inside the
  // dialog.
  QWidget* w = from;
  do {
    w = next ? w->nextInFocusChain() : w->previousInFocusChain();
    if (w != this && isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
        (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  } while (w && w != from);
  return true;
}

void HvDialog::done(const QString& result) {
  if (_finished) return;
  // Set before the signal, so a slot that calls done() again returns at once and finished fires a
  // single time.
  _finished = true;
  _open = false;
  hide();
  emit finished(result);
  // Deletion is deferred because done() may be running inside the click of a button the dialog
  // owns.
  deleteLater();
}

void HvDialog::place() {
  QWidget* window = parentWidget();
  setGeometry(window->rect());
  // Leaves at least 24 px on each side: in a window 400 wide, a 400 dialog shrinks to 352.
  const int w = std::min(_width, window->width() - 48);
  _card->setFixedWidth(w);
  _card->adjustSize();
  // Wrapped text makes the height depend on the width; without such content heightForWidth() is
  // not positive and the size hint decides.
  const int h = _card->heightForWidth(w) > 0 ? _card->heightForWidth(w) : _card->sizeHint().height();
  _card->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

bool HvDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && _open) place();
  // The window still has to handle its own resize.
  return false;
}

void HvDialog::mousePressEvent(QMouseEvent* event) {
  if (!_card->geometry().contains(event->position().toPoint())) {
    if (_dismissible) {
      done(QString());
    } else {
      emit dismissRefused();
    }
  }
  event->accept();
}

void HvDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (_dismissible) {
      done(QString());
    } else {
      emit dismissRefused();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

void HvDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 138));
}

}  // namespace halvoren::ui
