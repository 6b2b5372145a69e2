#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace halvoren {
class LocalPrefs;
}

namespace halvoren::ui {

class ScreenshotTile;
class ThumbnailCache;

// The screenshots of one device over the window (32 px margin): newest first in a grid of three
// columns of 1.6:1 tiles; a tile opens the preview, its delete action removes the file and the
// record at once and stores what remains. Works on its own copy of the records. Deletes itself
// when closed.
class ScreenshotsDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kColumns = 3;
  static constexpr int kGap = 16;
  static constexpr double kTileAspect = 1.6;

  ScreenshotsDialog(QWidget* anyWidgetInWindow, LocalPrefs& prefs, QString deviceCode, const QString& title,
                    const QList<QJsonObject>& records, ThumbnailCache& thumbnails);

  // Newest first, as shown.
  const QList<QJsonObject>& records() const { return _records; }
  QList<ScreenshotTile*> tiles() const { return _tiles; }
  QString title() const;
  void open();
  void close();
  void removeRecord(const QJsonObject& record);

 signals:
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void placeTiles();
  QRect card() const;

  LocalPrefs& _prefs;
  QString _deviceCode;
  QString _title;
  // As stored (oldest first) and as shown (newest first).
  QList<QJsonObject> _stored;
  QList<QJsonObject> _records;
  ThumbnailCache& _thumbnails;

  QWidget* _header;
  QLabel* _empty;
  QScrollArea* _scroll;
  QWidget* _grid;
  QList<ScreenshotTile*> _tiles;
  bool _closed = false;
  QPointer<QWidget> _returnFocus;
};

}  // namespace halvoren::ui
