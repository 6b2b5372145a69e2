#pragma once

#include "platform/desktop_capturer.h"

#include <memory>

namespace halvoren {

class RemoteDesktopSession;

// Screen capture through the screen-cast streams of a remote-desktop session (the GNOME
// compositor's own or the desktop portal's):
// one source per monitor ("screen:N:0", named after the monitor), each a PipeWire node. The
// streams exist for the session's whole life, so switching monitors only moves the PipeWire
// consumer to another node.
class RemoteDesktopCapturer final : public DesktopCapturer {
 public:
  explicit RemoteDesktopCapturer(std::shared_ptr<RemoteDesktopSession> session);

  std::vector<DesktopSourceInfo> listSources() override;
  std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints& constraints,
                                                     CaptureFrameSink* sink) override;

 private:
  std::shared_ptr<RemoteDesktopSession> _session;
};

}  // namespace halvoren
