#pragma once

#include "platform/desktop_capturer.h"
#include "platform/linux/remote_desktop_session.h"

#include <memory>

namespace halvoren {

// A capture stream that keeps the remote-desktop session carrying it open for as long as it
// lives, and lets it go after the stream is gone.
class SessionHeldCaptureStream final : public DesktopCaptureStream {
 public:
  SessionHeldCaptureStream(std::shared_ptr<RemoteDesktopSession> session,
                           std::unique_ptr<DesktopCaptureStream> stream)
      : _session(std::move(session)), _stream(std::move(stream)) {}

  QString sourceId() const override { return _stream->sourceId(); }
  QString sourceName() const override { return _stream->sourceName(); }
  int frameWidth() const override { return _stream->frameWidth(); }
  int frameHeight() const override { return _stream->frameHeight(); }
  CaptureCounters counters() const override { return _stream->counters(); }
  bool setMaxFrameRate(double fps) override { return _stream->setMaxFrameRate(fps); }
  void stop() override { _stream->stop(); }

 private:
  // Declared first: destroyed after the stream.
  std::shared_ptr<RemoteDesktopSession> _session;
  std::unique_ptr<DesktopCaptureStream> _stream;
};

}  // namespace halvoren
