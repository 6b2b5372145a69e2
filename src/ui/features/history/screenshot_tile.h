#pragma once

#include <QJsonObject>
#include <QWidget>

namespace halvoren::ui {

class HvIconAction;
class ThumbnailCache;

// One screenshot in the grid: the picture scaled to cover the tile (a broken-image mark when the
// file cannot be read), and along the bottom a dark strip with the time and a delete action.
// The thumbnail is asked for only when the tile is painted, so a long list decodes only what
// is scrolled into view.
class ScreenshotTile : public QWidget {
  Q_OBJECT
 public:
  ScreenshotTile(QJsonObject record, ThumbnailCache& thumbnails, QWidget* parent = nullptr);

  const QJsonObject& record() const { return _record; }
  QString timeText() const;
  // True once the picture was found unreadable.
  bool broken() const { return _broken; }
  HvIconAction* deleteAction() const { return _delete; }

 signals:
  void openRequested(const QJsonObject& record);
  void deleteRequested(const QJsonObject& record);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QJsonObject _record;
  ThumbnailCache& _thumbnails;
  HvIconAction* _delete;
  bool _broken = false;
};

}  // namespace halvoren::ui
