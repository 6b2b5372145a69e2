/*
 * Offers the monitors of a remote-desktop session as capture sources and starts a PipeWire stream
 * on the node of the chosen one. Listing and capture both get their session from _acquire(), and a
 * monitor's position in monitors() ties the source id to its node. A capture without a session,
 * monitor or node yields nullptr.
 */
#include "platform/linux/remote_desktop_capturer.h"

#include "platform/linux/pipewire_capture_stream.h"
#include "platform/linux/remote_desktop_session.h"
#include "platform/linux/session_held_capture_stream.h"
#include "platform/pointer_rules.h"

#include <QDebug>

namespace halvoren {

RemoteDesktopCapturer::RemoteDesktopCapturer(std::shared_ptr<RemoteDesktopSession> session)
    : _session(std::move(session)) {}

RemoteDesktopCapturer::RemoteDesktopCapturer(RemoteDesktopSessionSource source)
    : _source(std::move(source)) {}

// The kept session wins; otherwise every call asks the source again, and the result may be null.
std::shared_ptr<RemoteDesktopSession> RemoteDesktopCapturer::_acquire() const {
  if (_session) return _session;
  return _source ? _source() : nullptr;
}

std::vector<DesktopSourceInfo> RemoteDesktopCapturer::listSources() {
  std::vector<DesktopSourceInfo> out;
  // Without a share running this opens a session for the moment of the listing.
  const auto session = _acquire();
  if (!session) return out;
  const auto& monitors = session->monitors();
  for (size_t i = 0; i < monitors.size(); ++i)
    out.push_back(DesktopSourceInfo{QStringLiteral("screen:%1:0").arg(i), monitors[i].name});
  return out;
}

std::unique_ptr<DesktopCaptureStream> RemoteDesktopCapturer::startCapture(
    const CaptureConstraints& constraints, CaptureFrameSink* sink) {
  const auto session = _acquire();
  if (!session) return nullptr;
  const auto& monitors = session->monitors();
  if (monitors.empty()) return nullptr;
  const auto wanted = pointer_rules::parseScreenSourceId(constraints.sourceId);
  // An id that does not parse or is out of range falls back to monitor 0, which exists after the
  // check above: with two monitors, 1 stays 1 and 2 becomes 0.
  const int index = wanted && *wanted >= 0 && size_t(*wanted) < monitors.size() ? *wanted : 0;
  const auto node = session->pipeWireNode(index);
  if (!node) return nullptr;
  const bool cursorShown = session->cursorEmbedded();
  // A mismatch is only logged, and capture goes on.
  if (constraints.drawCursor != cursorShown)
    qDebug().noquote() << QStringLiteral("[capture] the cursor is %1 in this session's streams")
                              .arg(cursorShown ? QStringLiteral("drawn") : QStringLiteral("not drawn"));
  const SessionMonitor& m = monitors[size_t(index)];
  PipeWireCaptureStream::Source source{QStringLiteral("screen:%1:0").arg(index),
                                       m.name,
                                       *node,
                                       m.pixelWidth,
                                       m.pixelHeight,
                                       session->pipeWireFd()};
  auto stream = PipeWireCaptureStream::start(source, constraints, sink);
  if (!stream || _session) return stream;
  // This class keeps no reference to a session from the source, so the stream must carry one, or
  // the session could end on return.
  return std::make_unique<SessionHeldCaptureStream>(session, std::move(stream));
}

}  // namespace halvoren
