#include "ui/features/history/screenshot_tile.h"

#include "ui/features/history/history_text.h"
#include "ui/features/history/history_wording.h"
#include "ui/features/history/thumbnail_cache.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/hv_icon_action.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace halvoren::ui {

namespace {
constexpr int kStripHeight = 30;
constexpr int kRadius = 12;
}  // namespace

ScreenshotTile::ScreenshotTile(QJsonObject record, ThumbnailCache& thumbnails, QWidget* parent)
    : QWidget(parent),
      _record(std::move(record)),
      _thumbnails(thumbnails),
      _delete(new HvIconAction(QStringLiteral("delete"), HistoryWording::remove(), this)) {
  setCursor(Qt::PointingHandCursor);
  _delete->setIconSize(16);
  _delete->setColour(HalvorenTheme::text());
  connect(_delete, &HvIconAction::triggered, this, [this] { emit deleteRequested(_record); });
  connect(&_thumbnails, &ThumbnailCache::ready, this, [this](const QString& path) {
    // The signal reaches every tile that shares the cache, so only the one showing this path
    // repaints.
    if (path == screenshotPath(_record)) update();
  });
}

QString ScreenshotTile::timeText() const {
  return screenshotTimeText(screenshotTime(_record));
}

void ScreenshotTile::resizeEvent(QResizeEvent*) {
  const QSize hint = _delete->sizeHint();
  _delete->setGeometry(width() - hint.width() - 8,
                       height() - kStripHeight + (kStripHeight - hint.height()) / 2, hint.width(),
                       hint.height());
}

void ScreenshotTile::mouseReleaseEvent(QMouseEvent* event) {
  // Qt keeps sending mouse events to the widget that was pressed, so a release outside the tile
  // arrives here too and must not open it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit openRequested(_record);
}

void ScreenshotTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  // The clip rounds the corners of everything painted until it is switched off: background,
  // picture and strip.
  p.setClipPath(clip);
  p.fillRect(rect(), HalvorenTheme::surface());

  const qreal dpr = devicePixelRatioF();
  // The size is in device pixels to stay sharp on scaled screens: a 300x187 tile at ratio 2 asks
  // for 600x374. A resized tile asks for a new size, so it may be loading again for a while.
  const ThumbnailCache::Lookup thumb =
      _thumbnails.lookup(screenshotPath(_record), QSize(qRound(width() * dpr), qRound(height() * dpr)));
  _broken = thumb.state == ThumbnailCache::State::broken;
  if (thumb.state == ThumbnailCache::State::ready) {
    // Cover: scale to fill the tile and crop what overflows, centred.
    const QSizeF img = thumb.image.size();
    // The larger ratio wins: a 200x100 image in a 160x100 tile has ratios 0.8 and 1.0, is drawn at
    // 200x100 and starts at x = -20, losing 20 px on each side.
    const qreal scale = std::max(width() / img.width(), height() / img.height());
    const QSizeF drawn = img * scale;
    p.drawImage(
        QRectF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height()),
        thumb.image);
  } else if (_broken) {
    const int size = 36;
    p.drawPixmap((width() - size) / 2, (height() - kStripHeight - size) / 2,
                 HvIcons::pixmap(QStringLiteral("broken_image"), size, HalvorenTheme::muted(), dpr));
  }

  const QRect strip(0, height() - kStripHeight, width(), kStripHeight);
  p.fillRect(strip, QColor(0, 0, 0, 150));
  p.setPen(HalvorenTheme::text());
  p.setFont(HalvorenTheme::font(12));
  // The right inset keeps the time clear of the delete action.
  p.drawText(strip.adjusted(10, 0, -36, 0), Qt::AlignLeft | Qt::AlignVCenter, timeText());
  // The outline is drawn unclipped, as the clip's edge would cut into it; the half pixel inset
  // centres the 1 px pen on the border pixels.
  p.setClipping(false);
  p.setPen(QPen(HalvorenTheme::hairline(), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

}  // namespace halvoren::ui
