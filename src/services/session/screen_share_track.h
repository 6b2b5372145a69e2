#pragma once

#include "platform/desktop_capturer.h"
#include "rtc/frame_source.h"

#include <QMutex>

#include <memory>

namespace halvoren {

// A screen capture as a video track: the capturer delivers into it on its own thread and every
// frame goes on to the track's sinks (the video sender, a local preview). Stopping the track
// stops the capture.
class DesktopCaptureTrack final : public rtc::FrameSource, public CaptureFrameSink {
 public:
  // Starts capturing; nullptr when the capturer has no picture for the source (a stream
  // without a video track). Capture errors propagate.
  static std::unique_ptr<DesktopCaptureTrack> start(DesktopCapturer& capturer,
                                                    const CaptureConstraints& constraints);
  ~DesktopCaptureTrack() override;

  QString sourceId() const;
  QString sourceName() const;
  // The size frames are delivered at; 0 when the capturer does not know it.
  int settingsWidth() const;
  int settingsHeight() const;
  CaptureCounters counters() const;
  bool limitFrameRate(double fps) override;
  void repeatLastFrame() override;

  void deliverFrame(const CapturedFrame& frame) override;

 protected:
  void onStop() override;

 private:
  DesktopCaptureTrack();
  std::unique_ptr<DesktopCaptureStream> _stream;
  // The capturer's thread writes it, the loop repeats it.
  QMutex _lastLock;
  rtc::VideoFrame _last;
};

}  // namespace halvoren
