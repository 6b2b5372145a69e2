/*
 * Builds the row of caption buttons and links them to the window they sit in. Minimize and
 * maximize act directly on window(), looked up at each press, while close is only passed on as a
 * signal. The maximize icon is set from the window's state once the event loop runs and afterwards
 * by toggleMaximized(), which keeps the icon and _maximized in step.
 */
#include "ui/widgets/hv_window_controls.h"

#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>

namespace halvoren::ui {

namespace {
// One caption button: an icon that the owner can swap, a faint hover, red on the closing one.
class CaptionButton : public QAbstractButton {
 public:
  CaptionButton(QString icon, bool closing, QWidget* parent)
      : QAbstractButton(parent), _icon(std::move(icon)), _closing(closing) {
    setFixedSize(36, 28);
    // Keeps a click on a button from taking keyboard focus away from the content.
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt repaint on enter and leave, which paintEvent relies on because it reads
    // underMouse() and keeps no hover state.
    setAttribute(Qt::WA_Hover);
  }
  void setIcon(const QString& icon) {
    _icon = icon;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hover = underMouse();
    if (hover) {
      p.setPen(Qt::NoPen);
      p.setBrush(_closing ? HalvorenTheme::withOpacity(HalvorenTheme::alert(), 0.18)
                          : QColor(255, 255, 255, 20));
      p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    // Only the closing button changes its icon colour under the pointer; the others just get the
    // faint background.
    const QColor c = hover && _closing ? HalvorenTheme::alert() : HalvorenTheme::muted();
    const int s = 16;
    // Centres the 16 px icon in the 36 by 28 button, at (10, 6).
    p.drawPixmap((width() - s) / 2, (height() - s) / 2, HvIcons::pixmap(_icon, s, c, devicePixelRatioF()));
  }

 private:
  QString _icon;
  bool _closing;
};
}  // namespace

HvWindowControls::HvWindowControls(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // With no margins and a spacing of 2 the row measures 3 × 36 + 2 × 2 = 112 by 28, which
  // HvWindowChrome reads through sizeHint().
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  auto* minimize = new CaptionButton(QStringLiteral("minimize"), false, this);
  auto* maximize = new CaptionButton(QStringLiteral("maximize"), false, this);
  auto* close = new CaptionButton(QStringLiteral("close"), true, this);
  minimize->setObjectName(QStringLiteral("minimize"));
  maximize->setObjectName(QStringLiteral("maximize"));
  close->setObjectName(QStringLiteral("close"));
  // Kept under the base type because CaptionButton is local to this source file. The casts on
  // _maximize hold only as long as it points to a CaptionButton.
  _minimize = minimize;
  _maximize = maximize;
  _close = close;
  row->addWidget(minimize);
  row->addWidget(maximize);
  row->addWidget(close);
  connect(minimize, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
  connect(maximize, &QAbstractButton::clicked, this, [this] { toggleMaximized(); });
  connect(close, &QAbstractButton::clicked, this, &HvWindowControls::closeRequested);
  // Ask once the widget sits in its window; the answer is only kept while we still exist.
  QTimer::singleShot(0, this, [this] {
    _maximized = window()->isMaximized();
    static_cast<CaptionButton*>(_maximize)->setIcon(_maximized ? QStringLiteral("restore")
                                                               : QStringLiteral("maximize"));
  });
}

void HvWindowControls::toggleMaximized() {
  QWidget* w = window();
  // Read before the change: the window system may apply the new state later, so the value stored
  // below is the opposite of this one and not a second query.
  const bool wasMaximized = w->isMaximized();
  if (wasMaximized) {
    w->showNormal();
  } else {
    w->showMaximized();
  }
  _maximized = !wasMaximized;
  static_cast<CaptionButton*>(_maximize)->setIcon(_maximized ? QStringLiteral("restore")
                                                             : QStringLiteral("maximize"));
}

}  // namespace halvoren::ui
