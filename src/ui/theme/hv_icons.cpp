/*
 * Renders the SVG icons from the compiled-in resources into pixmaps sharp at the screen's pixel
 * ratio. pixmap() recolours a drawing with a single colour, while appIcon() leaves the colours as
 * drawn and also feeds appIconSet().
 */
#include "ui/theme/hv_icons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace halvoren::ui {

QString HvIcons::resourcePath(const QString& name) {
  return QStringLiteral(":/halvoren/icons/%1.svg").arg(name);
}

QPixmap HvIcons::pixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio) {
  const QString path = resourcePath(name);
  if (size <= 0 || !QFile::exists(path)) return {};
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  // Logical size times ratio: 20 at 1.5 gives 30 real pixels.
  const int px = qRound(size * devicePixelRatio);
  QPixmap out(px, px);
  out.fill(Qt::transparent);
  {
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, px, px));
    // The drawings are black strokes; keep their shape and take the colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), colour);
  }
  // Set only after painting, so the drawing above works in real pixels; from here on the 30 pixels
  // count as 20 logical ones.
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

QPixmap HvIcons::appIcon(int size, qreal devicePixelRatio) {
  QSvgRenderer renderer(resourcePath(QStringLiteral("app_icon")));
  const int px = qRound(size * devicePixelRatio);
  QPixmap out(px, px);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, px, px));
  // Painting has to end before the pixmap is changed and returned.
  p.end();
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

QIcon HvIcons::appIconSet() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(appIcon(size));
  return icon;
}

}  // namespace halvoren::ui
