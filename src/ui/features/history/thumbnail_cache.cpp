/*
 * Decodes thumbnails on a small thread pool and hands them out by path and size. A lookup that
 * finds neither an image nor a broken mark records the key as pending and starts a worker; the
 * worker posts its result to the main loop, where the key moves to the images or the broken set
 * and ready is emitted. The tables are touched only on the loop thread, so they need no lock. An
 * evicted image is simply decoded again at its next lookup.
 */
#include "ui/features/history/thumbnail_cache.h"

#include "core/async/loop_post.h"

#include <QImageReader>

#include <algorithm>

namespace halvoren::ui {

// Costs are counted in KiB so that they fit QCache's int: the default 96 MiB becomes 98304.
ThumbnailCache::ThumbnailCache(qint64 maxBytes, QObject* parent)
    : QObject(parent),
      _images(static_cast<int>(std::max<qint64>(1, maxBytes / 1024))),
      _self(std::make_shared<ThumbnailCache*>(this)) {
  // Two workers: decoding is CPU bound and the event loop must keep one core to itself.
  _pool.setMaxThreadCount(2);
}

ThumbnailCache::~ThumbnailCache() {
  // Dropping the handle first makes results already posted find no owner. Jobs not yet started are
  // then discarded and the running ones awaited.
  _self.reset();
  _pool.clear();
  _pool.waitForDone();
}

QString ThumbnailCache::keyOf(const QString& path, QSize size) {
  // The null character ends the path, so forgetting "a.png" does not also match the keys of
  // "a.png.bak".
  return path + QChar(0) + QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

ThumbnailCache::Lookup ThumbnailCache::lookup(const QString& path, QSize size) {
  const QString key = keyOf(path, size);
  if (const QImage* image = _images.object(key)) return {State::ready, *image};
  if (_broken.contains(key)) return {State::broken, {}};
  if (!_pending.contains(key)) {
    _pending.insert(key, true);
    std::weak_ptr<ThumbnailCache*> self = _self;
    _pool.start([self, key, path, size] {
      const QImage image = decodeCovering(path, size);
      postToMainLoop([self, key, path, image] {
        if (const auto owner = self.lock()) (*owner)->finished(key, path, image);
      });
    });
  }
  return {State::loading, {}};
}

void ThumbnailCache::finished(const QString& key, const QString& path, const QImage& image) {
  // A file forgotten while it was decoding must not come back.
  if (!_pending.remove(key)) return;
  if (image.isNull()) {
    _broken.insert(key, true);
  } else {
    // A 600x374 image at 4 bytes a pixel costs 876; the minimum of 1 keeps tiny images from
    // counting as free.
    const int costKib = std::max<int>(1, static_cast<int>(image.sizeInBytes() / 1024));
    _images.insert(key, new QImage(image), costKib);
  }
  emit ready(path);
}

void ThumbnailCache::forget(const QString& path) {
  const QString prefix = path + QChar(0);
  const auto matches = [&prefix](const QString& key) { return key.startsWith(prefix); };
  // keys() returns a separate list, so entries can be removed while looping.
  for (const QString& key : _images.keys())
    if (matches(key)) _images.remove(key);
  for (auto it = _broken.begin(); it != _broken.end();)
    it = matches(it.key()) ? _broken.erase(it) : std::next(it);
  for (auto it = _pending.begin(); it != _pending.end();)
    it = matches(it.key()) ? _pending.erase(it) : std::next(it);
}

void ThumbnailCache::waitForWorkers() {
  _pool.waitForDone();
}

QImage ThumbnailCache::decodeCovering(const QString& path, QSize size) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (full.isValid() && size.isValid() && !size.isEmpty()) {
    // For a 600x374 box, a 1920x1080 file is read at 664x374: the height fits exactly and the
    // width overflows.
    const QSize covering = full.scaled(size, Qt::KeepAspectRatioByExpanding);
    // Never scale up: a small picture is drawn scaled by the painter instead.
    if (covering.width() < full.width()) reader.setScaledSize(covering);
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace halvoren::ui
