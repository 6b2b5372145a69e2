#include "services/session/screen_share_track.h"

#include <chrono>

namespace halvoren {

DesktopCaptureTrack::DesktopCaptureTrack() : rtc::FrameSource(QStringLiteral("screen")) {}

DesktopCaptureTrack::~DesktopCaptureTrack() {
  // The capture's delivery thread calls into this object: it must be gone before we are.
  if (_stream) _stream->stop();
}

std::unique_ptr<DesktopCaptureTrack> DesktopCaptureTrack::start(DesktopCapturer& capturer,
                                                                const CaptureConstraints& constraints) {
  std::unique_ptr<DesktopCaptureTrack> track(new DesktopCaptureTrack());
  // The track has to exist before capture starts because it is the sink. deliverFrame() does not
  // use _stream, which is still empty during this call.
  track->_stream = capturer.startCapture(constraints, track.get());
  if (!track->_stream) return nullptr;
  return track;
}

QString DesktopCaptureTrack::sourceId() const {
  return _stream->sourceId();
}
QString DesktopCaptureTrack::sourceName() const {
  return _stream->sourceName();
}
int DesktopCaptureTrack::settingsWidth() const {
  return _stream->frameWidth();
}
int DesktopCaptureTrack::settingsHeight() const {
  return _stream->frameHeight();
}
CaptureCounters DesktopCaptureTrack::counters() const {
  return _stream->counters();
}

bool DesktopCaptureTrack::limitFrameRate(double fps) {
  return _stream && _stream->setMaxFrameRate(fps);
}

void DesktopCaptureTrack::deliverFrame(const CapturedFrame& frame) {
  rtc::VideoFrame out;
  out.width = frame.width;
  out.height = frame.height;
  out.stride = frame.stride;
  out.data = frame.data;  // shared, not copied
  out.timestampUs = frame.timestampUs;
  out.refine = frame.refine;
  {
    QMutexLocker lock(&_lastLock);
    _last = out;
  }
  pushFrame(out);
}

void DesktopCaptureTrack::repeatLastFrame() {
  rtc::VideoFrame again;
  {
    QMutexLocker lock(&_lastLock);
    again = _last;
  }
  if (!again.isValid()) return;
  again.timestampUs = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  pushFrame(again);
}

void DesktopCaptureTrack::onStop() {
  if (_stream) _stream->stop();
}

}  // namespace halvoren
