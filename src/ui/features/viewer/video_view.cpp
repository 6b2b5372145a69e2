#include "ui/features/viewer/video_view.h"

#include "rtc/video_renderer.h"
#include "services/viewer/viewer_input_capture.h"
#include "ui/features/viewer/local_remote_cursor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace halvoren {

VideoView::VideoView(ViewerInputCapture& input, QWidget* parent) : QWidget(parent), _input(input) {
  setMouseTracking(true);
  // Qt no longer clears the background, so paintEvent has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  connect(&_input, &ViewerInputCapture::localPointerChanged, this, [this] {
    updateCursor();
    update();
  });
}

void VideoView::setRenderer(rtc::VideoRenderer* renderer) {
  if (_renderer == renderer) return;
  if (_renderer) disconnect(_renderer, nullptr, this, nullptr);
  _renderer = renderer;
  // The image points into the old frame's buffer, so both are dropped together.
  _frame = {};
  _image = {};
  if (_renderer) {
    connect(_renderer, &rtc::VideoRenderer::frameReady, this, &VideoView::onFrameReady);
    // Shows the renderer's last frame, if it has one, without waiting for the next signal.
    if (auto last = _renderer->lastFrame()) takeFrame(std::move(*last));
  }
  updateCursor();
  update();
}

void VideoView::onFrameReady() {
  // The QPointer turns null when the renderer is deleted.
  if (!_renderer) return;
  if (auto frame = _renderer->takeFrame()) {
    takeFrame(std::move(*frame));
    update();
  }
}

void VideoView::takeFrame(rtc::VideoFrame frame) {
  // An invalid frame leaves the previous picture in place.
  if (!frame.isValid()) return;
  const bool first = _image.isNull();
  _frame = std::move(frame);
  // BGRx in memory is RGB32 on a little-endian machine; the image only looks at the frame's
  // buffer, which _frame keeps alive until the next frame replaces both.
  _image = QImage(reinterpret_cast<const uchar*>(_frame.data.constData()), _frame.width, _frame.height,
                  _frame.stride, QImage::Format_RGB32);
  // The first picture makes hasPicture() true, which can be what an already open gate was waiting
  // for.
  if (first) updateCursor();
}

void VideoView::setCursorGate(bool open) {
  if (_cursorGate == open) return;
  _cursorGate = open;
  updateCursor();
  update();
}

void VideoView::updateCursor() {
  if (_cursorGate && hasPicture()) {
    setCursor(Qt::BlankCursor);
  } else {
    unsetCursor();
  }
}

// For example, a 1920x1080 frame in a 1000x1000 view is fitted to 1000x562.5 and starts at y =
// 218.75, leaving equal black bands above and below.
QRectF VideoView::pictureRect() const {
  if (_image.isNull() || width() <= 0 || height() <= 0) return {};
  const QSizeF fitted = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!_image.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(pictureRect(), _image);
    // Counts paints that had a picture, so repainting the same frame counts again.
    ++_framesPainted;
  }
  const auto pointer = _input.localPointer();
  if (_cursorGate && hasPicture() && pointer) LocalRemoteCursor::paint(painter, *pointer);
  // The pointer move waiting for this frame goes out once it is on screen.
  QMetaObject::invokeMethod(
      this, [this] { _input.frameDrawn(); }, Qt::QueuedConnection);
}

QImage VideoView::renderPicture() {
  // The remote picture at its own size, without the bars around it or the local pointer: the
  // screenshot is of the other machine, not of this window. A copy, as the frame's buffer is
  // replaced by the next one.
  if (!hasPicture()) return {};
  return _image.copy();
}

void VideoView::mousePressEvent(QMouseEvent* event) {
  _input.mousePress(*event, QSizeF(size()));
  event->accept();
}

void VideoView::mouseMoveEvent(QMouseEvent* event) {
  _input.mouseMove(*event, QSizeF(size()));
  event->accept();
}

void VideoView::mouseReleaseEvent(QMouseEvent* event) {
  _input.mouseRelease(*event, QSizeF(size()));
  event->accept();
}

void VideoView::wheelEvent(QWheelEvent* event) {
  _input.wheel(*event);
  event->accept();
}

void VideoView::leaveEvent(QEvent* event) {
  _input.pointerLeave();
  QWidget::leaveEvent(event);
}

bool VideoView::event(QEvent* event) {
  // A grab taken away mid-press (a popup, the window losing the pointer) ends the press.
  if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::TouchCancel) _input.pointerCancel();
  return QWidget::event(event);
}

}  // namespace halvoren
