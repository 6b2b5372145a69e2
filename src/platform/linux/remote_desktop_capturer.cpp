#include "platform/linux/remote_desktop_capturer.h"

#include "platform/linux/pipewire_capture_stream.h"
#include "platform/linux/remote_desktop_session.h"
#include "platform/pointer_rules.h"

#include <QDebug>

namespace halvoren {

RemoteDesktopCapturer::RemoteDesktopCapturer(std::shared_ptr<RemoteDesktopSession> session)
    : _session(std::move(session)) {}

std::vector<DesktopSourceInfo> RemoteDesktopCapturer::listSources() {
  std::vector<DesktopSourceInfo> out;
  const auto& monitors = _session->monitors();
  for (size_t i = 0; i < monitors.size(); ++i)
    out.push_back(DesktopSourceInfo{QStringLiteral("screen:%1:0").arg(i), monitors[i].name});
  return out;
}

std::unique_ptr<DesktopCaptureStream> RemoteDesktopCapturer::startCapture(
    const CaptureConstraints& constraints, CaptureFrameSink* sink) {
  const auto& monitors = _session->monitors();
  if (monitors.empty()) return nullptr;
  const auto wanted = pointer_rules::parseScreenSourceId(constraints.sourceId);
  const int index = wanted && *wanted >= 0 && size_t(*wanted) < monitors.size() ? *wanted : 0;
  const auto node = _session->pipeWireNode(index);
  if (!node) return nullptr;
  const bool cursorShown = _session->cursorEmbedded();
  if (constraints.drawCursor != cursorShown)
    qDebug().noquote() << QStringLiteral("[capture] the cursor is %1 in this session's streams")
                              .arg(cursorShown ? QStringLiteral("drawn") : QStringLiteral("not drawn"));
  const SessionMonitor& m = monitors[size_t(index)];
  PipeWireCaptureStream::Source source{QStringLiteral("screen:%1:0").arg(index),
                                       m.name,
                                       *node,
                                       m.pixelWidth,
                                       m.pixelHeight,
                                       _session->pipeWireFd()};
  return PipeWireCaptureStream::start(source, constraints, sink);
}

}  // namespace halvoren
