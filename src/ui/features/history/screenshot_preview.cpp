#include "ui/features/history/screenshot_preview.h"

#include "ui/features/history/history_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"

#include <QApplication>
#include <QEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace halvoren::ui {

namespace {
constexpr int kMargin = 16;
}

ScreenshotPreview::ScreenshotPreview(QWidget* anyWidgetInWindow, const QString& path)
    : QWidget(anyWidgetInWindow->window()), _close(new QPushButton(this)) {
  setFocusPolicy(Qt::StrongFocus);
  QImageReader reader(path);
  reader.setAutoTransform(true);
  _image = reader.read();
  _close->setObjectName(QStringLiteral("previewClose"));
  _close->setIcon(
      QIcon(HvIcons::pixmap(QStringLiteral("close"), 26, HalvorenTheme::text(), devicePixelRatioF())));
  _close->setIconSize(QSize(26, 26));
  _close->setFixedSize(48, 48);
  _close->setCursor(Qt::PointingHandCursor);
  _close->setStyleSheet(
      QStringLiteral("QPushButton { background: rgba(0,0,0,140); border-radius: 24px; border: none; }"
                     "QPushButton:hover { background: rgba(255,255,255,40); }"));
  connect(_close, &QPushButton::clicked, this, &ScreenshotPreview::close);
  parentWidget()->installEventFilter(this);
  setGeometry(parentWidget()->rect());
  // The grid under it takes the keys again once the preview goes, so a second Escape closes it.
  _returnFocus = QApplication::focusWidget();
  show();
  raise();
  setFocus();
}

void ScreenshotPreview::close() {
  hide();
  if (_returnFocus) _returnFocus->setFocus(Qt::OtherFocusReason);
  emit closed();
  deleteLater();
}

bool ScreenshotPreview::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return false;
}

void ScreenshotPreview::resizeEvent(QResizeEvent*) {
  _close->move(width() - kMargin - 12 - _close->width(), kMargin + 12);
  clampPan();
}

QRectF ScreenshotPreview::area() const {
  return QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

QRectF ScreenshotPreview::imageRect() const {
  const QRectF a = area();
  // At zoom 1 the whole picture fits: 1920x1080 in an 800x600 area gives 800x450, and zoom 2 makes
  // that 1600x900.
  const QSizeF fit = QSizeF(_image.size()).scaled(a.size(), Qt::KeepAspectRatio) * _zoom;
  const QPointF centre = a.center() + _pan;
  return {centre.x() - fit.width() / 2, centre.y() - fit.height() / 2, fit.width(), fit.height()};
}

void ScreenshotPreview::clampPan() {
  if (_image.isNull()) return;
  // The picture may be moved only as far as it overflows the area, so it never leaves the view.
  const QRectF a = area();
  const QSizeF fit = QSizeF(_image.size()).scaled(a.size(), Qt::KeepAspectRatio) * _zoom;
  // Half the overflow on each side: 1600x900 in an 800x600 area may move 400 px sideways and 150
  // px up or down. An axis that does not overflow gets 0, which keeps it centred.
  const double maxX = std::max(0.0, (fit.width() - a.width()) / 2);
  const double maxY = std::max(0.0, (fit.height() - a.height()) / 2);
  _pan.setX(std::clamp(_pan.x(), -maxX, maxX));
  _pan.setY(std::clamp(_pan.y(), -maxY, maxY));
}

void ScreenshotPreview::wheelEvent(QWheelEvent* event) {
  if (_image.isNull()) return;
  // A usual wheel notch reports 120, so one notch scales by 1.2; finer devices give fractions of a
  // step. The lower limit of 1.0 is the fitted size.
  const double steps = event->angleDelta().y() / 120.0;
  const double next = std::clamp(_zoom * std::pow(1.2, steps), 1.0, kMaxZoom);
  // Keep the point under the pointer where it is.
  const QPointF anchor = event->position() - area().center() - _pan;
  // With the pointer 100 px right of the picture's centre, going from 1.0 to 1.2 would push that
  // point out to 120 px, so the pan moves 20 px left. This needs the old zoom, hence the
  // assignment comes after it.
  _pan -= anchor * (next / _zoom - 1.0);
  _zoom = next;
  clampPan();
  update();
  event->accept();
}

void ScreenshotPreview::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) _dragFrom = event->position();
  event->accept();
}

void ScreenshotPreview::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragFrom) return;
  _pan += event->position() - *_dragFrom;
  // Each move is measured from the previous one, so distance dragged beyond the limit is dropped
  // by the clamp and dragging back takes effect at once.
  _dragFrom = event->position();
  clampPan();
  update();
}

void ScreenshotPreview::mouseReleaseEvent(QMouseEvent*) {
  _dragFrom.reset();
}

void ScreenshotPreview::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ScreenshotPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.fillRect(rect(), QColor(0, 0, 0, 150));
  p.setPen(QPen(HalvorenTheme::hairline(), 1));
  p.setBrush(QColor(0, 0, 0, 230));
  p.drawRoundedRect(area(), 16, 16);
  if (_image.isNull()) {
    p.setPen(HalvorenTheme::muted());
    p.setFont(HalvorenTheme::font(16));
    p.drawText(area(), Qt::AlignCenter, HistoryWording::imageBroken());
    return;
  }
  p.setClipRect(area());
  p.drawImage(imageRect(), _image);
}

}  // namespace halvoren::ui
