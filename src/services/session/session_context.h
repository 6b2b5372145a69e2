#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"
#include "models/viewer_allowances.h"
#include "services/session/file_xfer_event.h"
#include "services/session/media_link_stats.h"
#include "services/session/session_status.h"
#include "services/session/share_quality.h"
#include "services/session/source_switch_event.h"
#include "services/session/webrtc_role.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace halvoren {

namespace rtc {
class PeerConnection;
class DataChannel;
class VideoRenderer;
}  // namespace rtc

class HostInput;
class FileTransferHook;

// The part of a peer session its companions (screen sharing, file transfer, clipboard, link
// health) work through. Everything here runs on the event loop; a companion checks isDisposed()
// on entry to every callback and timer tick and after every await.
class SessionContext {
 public:
  virtual ~SessionContext() = default;

  virtual WebrtcRole role() const = 0;
  virtual QString sessionId() const = 0;
  virtual bool isDisposed() const = 0;
  virtual Clock& clock() const = 0;
  // Absent before init and after dispose.
  virtual rtc::PeerConnection* peerConnection() const = 0;
  // Where the agent's own capture is shown; absent where nothing shows it.
  virtual rtc::VideoRenderer* localPreview() { return nullptr; }
  // The host's injector; absent on a viewer.
  virtual HostInput* hostInput() const = 0;
  // What the host accepts from the viewer now (read anew each time: a setting may change
  // during the session). Everything on a viewer.
  virtual ViewerAllowances viewerAllowances() const { return {}; }
  // The file-transfer companion, for companions that send files of their own (the clipboard's
  // copied files and large images); absent where the session has none.
  virtual FileTransferHook* fileSender() { return nullptr; }

  virtual ShareQuality currentQuality() const = 0;
  virtual void setCurrentQuality(const ShareQuality& quality) = 0;
  virtual ShareQuality baseQuality() const = 0;
  virtual void setBaseQuality(const ShareQuality& quality) = 0;
  virtual std::optional<QString> preferredSourceId() const = 0;
  // "p2p", "relay" or "unknown".
  virtual QString mode() const = 0;
  virtual void setMode(const QString& mode) = 0;
  virtual bool iceEverConnected() const = 0;

  // Publishing does nothing once the session is disposed.
  virtual void publishStatus(const SessionStatus& status) = 0;
  virtual void publishFileEvent(const FileXferEvent& event) = 0;
  virtual void publishSourceSwitch(const SourceSwitchEvent& event) = 0;
  virtual void publishStats(const MediaLinkStats& stats) = 0;

  // The two send paths: never throw; a message no channel takes is dropped.
  virtual void sendOnInputPath(const QJsonObject& message) = 0;
  virtual void sendOnTransferPath(const QJsonObject& message) = 0;
  virtual rtc::DataChannel* inputChannel() const = 0;
  virtual rtc::DataChannel* transferChannel() const = 0;
  // Open, or still connecting once ICE has been up in this session.
  virtual bool isSendable(const rtc::DataChannel* channel) const = 0;

  // Renegotiation (a screen switch that could not replace the track).
  virtual Task<> createAndSendOffer() = 0;
  // Agent: `quality` becomes current, its sender encoding is applied, and capture restarts with
  // it when `restartCapture` is set.
  virtual Task<> qualityProfileStep(ShareQuality quality, bool restartCapture) = 0;
};

}  // namespace halvoren
