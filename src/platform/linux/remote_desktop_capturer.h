#pragma once

#include "platform/desktop_capturer.h"
#include "platform/linux/remote_desktop_session.h"

#include <memory>

namespace halvoren {

// Screen capture through the screen-cast streams of a remote-desktop session (the GNOME
// compositor's own or the desktop portal's):
// one source per monitor ("screen:N:0", named after the monitor), each a PipeWire node. The
// streams exist for the session's whole life, so switching monitors only moves the PipeWire
// consumer to another node.
class RemoteDesktopCapturer final : public DesktopCapturer {
 public:
  // The session is kept for the capturer's life (the portal's, which the user approved).
  explicit RemoteDesktopCapturer(std::shared_ptr<RemoteDesktopSession> session);
  // A session is taken from the source for each capture and held by its stream only, so the
  // compositor shares nothing while nobody watches (the GNOME compositor's own).
  explicit RemoteDesktopCapturer(RemoteDesktopSessionSource source);

  std::vector<DesktopSourceInfo> listSources() override;
  std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints& constraints,
                                                     CaptureFrameSink* sink) override;

 private:
  std::shared_ptr<RemoteDesktopSession> _acquire() const;

  std::shared_ptr<RemoteDesktopSession> _session;
  RemoteDesktopSessionSource _source;
};

}  // namespace halvoren
