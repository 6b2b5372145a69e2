#pragma once

#include "rtc/video_frame.h"
#include "rtc/video_renderer.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace halvoren {

class ViewerInputCapture;

// The remote picture of one tab, scaled to fit whole and centred on black, with the local cursor
// on top while the input gate is open. Pointer and wheel events go to the tab's input capture;
// every paint is the "frame drawn" tick that releases the coalesced pointer move.
//
// Frames are not copied: the image shares the renderer's buffer (the frame is kept alongside it),
// and the paint event scales while drawing.
class VideoView : public QWidget {
  Q_OBJECT
 public:
  explicit VideoView(ViewerInputCapture& input, QWidget* parent = nullptr);

  // The renderer of the current session; nullptr shows black.
  void setRenderer(rtc::VideoRenderer* renderer);
  rtc::VideoRenderer* renderer() const { return _renderer; }
  // Whether the local cursor replaces the system pointer (the gate holds and a picture is shown).
  void setCursorGate(bool open);
  // The remote picture as the host sent it (its own size), for a screenshot; null without one.
  QImage renderPicture();
  bool hasPicture() const { return !_image.isNull(); }
  // Frames drawn since creation (benchmarks and tests count them).
  qint64 framesPainted() const { return _framesPainted; }
  // The rectangle the picture occupies in this view.
  QRectF pictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void onFrameReady();
  void takeFrame(rtc::VideoFrame frame);
  void updateCursor();

  ViewerInputCapture& _input;
  QPointer<rtc::VideoRenderer> _renderer;
  rtc::VideoFrame _frame;  // owns the buffer _image looks at
  QImage _image;
  bool _cursorGate = false;
  qint64 _framesPainted = 0;
};

}  // namespace halvoren
