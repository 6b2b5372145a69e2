/*
 * Fans frames out to the attached sinks directly on the pushing thread, while size changes are
 * posted to the loop. A mutex guards the sink list; the size, frame count and end flag are
 * atomics.
 */
#include "rtc/frame_source.h"

#include "core/async/loop_post.h"

#include <QMutexLocker>

#include <algorithm>

namespace halvoren::rtc {

FrameSource::FrameSource(QString id, QObject* parent) : QObject(parent), _id(std::move(id)) {}

FrameSource::~FrameSource() = default;

void FrameSource::pushFrame(const VideoFrame& frame) {
  if (_ended.load() || !frame.isValid()) return;
  // exchange stores the new size and yields the old one, so a first 640x480 frame compares with
  // 0x0 and is announced.
  const int oldW = _width.exchange(frame.width);
  const int oldH = _height.exchange(frame.height);
  _framesPushed.fetch_add(1);
  if (oldW != frame.width || oldH != frame.height) {
    const int w = frame.width, h = frame.height;
    postTo(this, [this, w, h] { emit frameSizeChanged(w, h); });
  }
  // Delivery holds the lock so removeSink can promise that no call is still running.
  QMutexLocker lock(&_sinksLock);
  for (FrameSink* sink : _sinks) sink->consumeFrame(frame);
}

void FrameSource::addSink(FrameSink* sink) {
  QMutexLocker lock(&_sinksLock);
  // Adding a sink twice still delivers each frame to it once.
  if (std::find(_sinks.begin(), _sinks.end(), sink) == _sinks.end()) _sinks.push_back(sink);
}

void FrameSource::removeSink(FrameSink* sink) {
  QMutexLocker lock(&_sinksLock);
  _sinks.erase(std::remove(_sinks.begin(), _sinks.end(), sink), _sinks.end());
}

void FrameSource::stop() {
  // The flag is raised before onStop, and a second stop() returns here.
  if (_ended.exchange(true)) return;
  onStop();
  emit ended();
}

}  // namespace halvoren::rtc
