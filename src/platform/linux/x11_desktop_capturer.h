#pragma once

#include "platform/desktop_capturer.h"

#include <QString>

#include <memory>

namespace halvoren {

// Screen capture of an X11 display: one source per RandR monitor ("screen:N:0", named after
// the monitor), read with XShm from the root window. XDamage tells the capture when something
// inside the monitor changed; an unchanged screen is not read at all. The cursor is never in the
// picture (the server takes its software cursor out of image reads, and no cursor is drawn in).
//
// Each capture runs two threads of its own: a grab thread, the only user of the capture's X
// connection, that sleeps on that connection and reads the screen as soon as damage arrives
// (at most once per frame interval, so the rate is a limit and a change never waits for a
// beat), and a delivery thread that feeds the sink (the encoder). Between them sits a two-frame
// queue that drops the oldest frame when the encoder falls behind.
class X11DesktopCapturer final : public DesktopCapturer {
 public:
  // displayName: an X display such as ":1"; empty means $DISPLAY.
  explicit X11DesktopCapturer(QString displayName = {});

  // nullptr when the display cannot be opened (for the plug-in registry's fallback order).
  static std::unique_ptr<DesktopCapturer> create(QString displayName = {});

  std::vector<DesktopSourceInfo> listSources() override;
  std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints& constraints,
                                                     CaptureFrameSink* sink) override;

 private:
  QString _displayName;
};

}  // namespace halvoren
