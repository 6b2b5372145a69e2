#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;

namespace halvoren::ui {

// One screenshot over the whole window (16 px margin): scaled to fit, dragged to pan and
// zoomed with the wheel; a large close button at the top right. A picture that cannot be read
// shows the broken-image wording in its place. Deletes itself when closed.
class ScreenshotPreview : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMaxZoom = 8.0;

  ScreenshotPreview(QWidget* anyWidgetInWindow, const QString& path);

  bool broken() const { return _image.isNull(); }
  double zoom() const { return _zoom; }
  QPointF pan() const { return _pan; }
  QPushButton* closeButton() const { return _close; }
  void close();

 signals:
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRectF area() const;
  QRectF imageRect() const;
  void clampPan();

  QImage _image;
  double _zoom = 1.0;
  QPointF _pan;
  std::optional<QPointF> _dragFrom;
  QPushButton* _close;
  QPointer<QWidget> _returnFocus;
};

}  // namespace halvoren::ui
