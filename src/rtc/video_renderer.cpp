#include "rtc/video_renderer.h"

#include "core/async/loop_post.h"

#include <QMutexLocker>

namespace halvoren::rtc {

VideoRenderer::VideoRenderer(QObject* parent) : QObject(parent) {}

VideoRenderer::~VideoRenderer() {
  if (_source) _source->removeSink(this);
}

void VideoRenderer::initialize() {
  if (_disposed) return;
  _initialized = true;
}

void VideoRenderer::dispose() {
  if (_disposed) return;
  // Must come before _disposed is set, because attach returns at once on a disposed renderer.
  attach(nullptr);
  _disposed = true;
  QMutexLocker lock(&_lock);
  _pending.reset();
}

void VideoRenderer::attach(FrameSource* source) {
  if (_disposed) return;
  if (_source == source) return;
  if (_source) _source->removeSink(this);
  _source = source;
  if (_source) _source->addSink(this);
}

std::optional<VideoFrame> VideoRenderer::takeFrame() {
  QMutexLocker lock(&_lock);
  if (_pending) _last = _pending;
  return std::exchange(_pending, std::nullopt);
}

std::optional<VideoFrame> VideoRenderer::lastFrame() const {
  QMutexLocker lock(&_lock);
  return _last;
}

void VideoRenderer::consumeFrame(const VideoFrame& frame) {
  _framesReceived.fetch_add(1);
  QMutexLocker lock(&_lock);
  if (_pending) _framesDropped.fetch_add(1);
  _pending = frame;
  // _last moves only on the loop (deliverPending, takeFrame): a frame the loop has not been
  // handed yet must not be visible there before its size change is, or a pointer mapped in
  // between would use the old size.
  if (_postQueued) return;
  _postQueued = true;
  postTo(this, [this] { deliverPending(); });
}

void VideoRenderer::deliverPending() {
  int w = 0, h = 0;
  bool any = false;
  {
    QMutexLocker lock(&_lock);
    _postQueued = false;
    if (_pending) {
      _last = _pending;
      any = true;
      w = _pending->width;
      h = _pending->height;
    }
  }
  if (_disposed || !any) return;
  if (w != _width || h != _height) {
    _width = w;
    _height = h;
    emit frameSizeChanged(w, h);
  }
  emit frameReady();
}

}  // namespace halvoren::rtc
