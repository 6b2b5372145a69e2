#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace halvoren::ui {

// Screenshot thumbnails decoded on worker threads, so opening a device with hundreds of
// screenshots never decodes a full-size image on the event loop. Each image is decoded already
// scaled to the size asked for (the reader skips most of the work for large JPEG/PNG files),
// kept in a bounded cache, and announced with `ready` once decoded. A file that cannot be read
// is remembered as broken until it is asked for with another size. Loop thread only.
class ThumbnailCache : public QObject {
  Q_OBJECT
 public:
  enum class State { loading, ready, broken };

  struct Lookup {
    State state = State::loading;
    QImage image;  // set when ready
  };

  // maxBytes bounds the decoded pixels kept; least recently used thumbnails go first.
  explicit ThumbnailCache(qint64 maxBytes = 96LL * 1024 * 1024, QObject* parent = nullptr);
  ~ThumbnailCache() override;

  // The thumbnail when it is decoded; otherwise starts decoding it (once) and says so. `size` is
  // the box the image is scaled to cover, keeping its aspect.
  Lookup lookup(const QString& path, QSize size);
  // Forgets a file (after it was deleted).
  void forget(const QString& path);
  // Waits for every decode in flight (tests and shutdown).
  void waitForWorkers();

  // Decodes `path` scaled to cover `size`; a null image when the file cannot be read. Any thread.
  static QImage decodeCovering(const QString& path, QSize size);

 signals:
  void ready(const QString& path);

 private:
  static QString keyOf(const QString& path, QSize size);
  void finished(const QString& key, const QString& path, const QImage& image);

  QCache<QString, QImage> _images;
  QHash<QString, bool> _broken;
  QHash<QString, bool> _pending;
  QThreadPool _pool;
  // Workers post their result through a weak copy, so a result that arrives after this cache
  // is gone is dropped.
  std::shared_ptr<ThumbnailCache*> _self;
};

}  // namespace halvoren::ui
