#pragma once

#include "platform/desktop_capturer.h"

#include <memory>

namespace halvoren {

class MutterRemoteDesktopSession;

// Screen capture through the GNOME compositor's screen-cast streams of a remote-desktop session:
// one source per monitor ("screen:N:0", named after the monitor), each a PipeWire node. The
// streams exist for the session's whole life, so switching monitors only moves the PipeWire
// consumer to another node.
class MutterDesktopCapturer final : public DesktopCapturer {
 public:
  explicit MutterDesktopCapturer(std::shared_ptr<MutterRemoteDesktopSession> session);

  std::vector<DesktopSourceInfo> listSources() override;
  std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints& constraints,
                                                     CaptureFrameSink* sink) override;

 private:
  std::shared_ptr<MutterRemoteDesktopSession> _session;
};

}  // namespace halvoren
