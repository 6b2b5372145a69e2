#pragma once

#include "core/async/task.h"
#include "platform/desktop_capturer.h"
#include "services/session/share_quality.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace halvoren {

class SessionContext;

// The steps a peer session delegates to its companions. Each base class is a working no-op, so
// a session runs (negotiation, channels, input) before a companion exists; a companion overrides
// what it owns. The session calls these from the event loop and never after it is disposed;
// Task-returning steps are awaited where the session's own order depends on them and spawned
// otherwise.

// Capture, sender encoding and the screen-source exchange.
class ScreenShareHook {
 public:
  virtual ~ScreenShareHook() = default;
  // init, agent only: capture the chosen screen and put its track on the connection. Errors
  // fail init.
  virtual Task<> startShare() { co_return; }
  // H.264 first on every video transceiver; at init and before every answer. Never throws.
  virtual void applyCodecPreference() {}
  // Sender limits for a quality (frame rate, bitrate, scale). Errors are swallowed.
  virtual Task<> applySenderEncoding(ShareQuality quality) {
    (void)quality;
    co_return;
  }
  // The next encoding step applies its values even when they equal the last ones (after the
  // encoder was restarted underneath them).
  virtual void forgetAppliedEncoding() {}
  virtual Task<> restartScreenShare(std::optional<ShareQuality> nextQuality,
                                    std::optional<QString> nextSourceId, bool updatePreference) {
    (void)nextQuality, (void)nextSourceId, (void)updatePreference;
    co_return;
  }
  // Agent: "viewer_visibility" arrived; remember it and re-apply the encoding.
  virtual Task<> onViewerVisibility(bool visible) {
    (void)visible;
    co_return;
  }
  // Agent: the transfer channel opened; tells the viewer the screen being shown (the notice sent
  // when the share started went out before there was a channel).
  virtual void announceCurrentSource() {}
  // Agent: "list_sources" arrived; answer with "sources_list".
  virtual Task<> replySources() { co_return; }
  // Viewer: "sources_list", "source_switched" / "source_switch_failed" arrived.
  virtual void takeSourcesList(const QJsonObject& message) { (void)message; }
  virtual void takeSwitchNotice(const QJsonObject& message) { (void)message; }
  // Viewer: the host's screens (empty on an agent, after dispose or without an answer), and a
  // request to capture another one.
  virtual Task<std::vector<DesktopSourceInfo>> requestRemoteSources() {
    co_return std::vector<DesktopSourceInfo>{};
  }
  virtual void requestSwitchSource(const QString& sourceId) { (void)sourceId; }
  // The screen being captured (agent) or last reported by the host (viewer).
  virtual std::optional<QString> currentSourceId() const { return std::nullopt; }
  virtual std::optional<QString> currentSourceName() const { return std::nullopt; }
  // Agent: lowered frame rate for a static screen (link health sets it, then re-applies the
  // encoding of the current quality).
  virtual void setQuietMode(bool quiet) { (void)quiet; }
  virtual bool quietMode() const { return false; }
  // Agent: the rate the path is estimated to carry (link health sets it, then re-applies the
  // encoding); the encoder's bitrate stays at or below it. Nothing: the preset's bitrate.
  virtual void setBitrateLimit(std::optional<int> bps) { (void)bps; }
  virtual bool hasCaptureStream() const { return false; }
  // dispose: outstanding remote-source requests get an empty list.
  virtual void completePendingSourceRequests() {}
  // dispose: stop and release the capture.
  virtual void disposeCaptureStream() {}
};

// Files over the transfer channel.
class FileTransferHook {
 public:
  virtual ~FileTransferHook() = default;
  // "file_chunk_ack": handled at once so the sender's window moves while the receive queue is
  // busy.
  virtual void takeChunkAck(const QJsonObject& message) { (void)message; }
  // Every other file message and every binary frame, serialised on the receive queue.
  virtual void enqueueMessage(const QJsonObject& message) { (void)message; }
  virtual void enqueueBinary(const QByteArray& frame) { (void)frame; }
  // dispose: every transfer waiting for its acknowledgement fails with `error`.
  virtual void failPendingAcks(const QString& error) { (void)error; }
  // dispose: close and delete every partial incoming file.
  virtual Task<> cleanUpIncoming() { co_return; }
  // One file to the peer, complete when the peer has it. Without a transfer companion there is
  // nothing that could send it, and the caller must hear so. `quiet` leaves the failure and
  // cancel notices to the caller (the clipboard's own transfers); overrides keep the default.
  virtual Task<> sendFile(QString path, bool quiet = false) {
    (void)path, (void)quiet;
    throw std::runtime_error("file_transfer_unavailable");
    co_return;
  }
  // Abandons the transfer in progress; nothing to do without one.
  virtual void cancelTransfer() {}
  // A file is on its way in either direction.
  virtual bool busy() const { return false; }
};

// Clipboard in step between the two ends.
class ClipboardHook {
 public:
  virtual ~ClipboardHook() = default;
  virtual void applyRemoteText(const QString& text) { (void)text; }
  virtual void applyRemoteImage(const QJsonObject& message) { (void)message; }
  // "clipboard_caps" and "clipboard_part".
  virtual void takeMessage(const QJsonObject& message) { (void)message; }
  // Each time ICE reaches connected or completed.
  virtual void startPoll() {}
  virtual void cancelPoll() {}
  // Viewer: sends what is on the local clipboard now, copied files included, even when it has
  // not changed since the last look.
  virtual Task<> syncClipboardFromLocal() { co_return; }
  // Sends a text unless it is empty or the one last sent or received.
  virtual Task<> sendClipboardText(QString text) {
    (void)text;
    co_return;
  }
};

// Path detection, the media watch loop and video recovery.
class LinkHealthHook {
 public:
  virtual ~LinkHealthHook() = default;
  // Classifies the path and returns "p2p" or "relay". Without statistics the path counts as
  // direct unless an earlier look found a relay.
  virtual Task<QString> detectMode(QString currentMode) {
    co_return currentMode == QLatin1String("relay") ? currentMode : QStringLiteral("p2p");
  }
  // The periodic watch (agent: adaptation, viewer: inbound video watch); restarted on every
  // connection.
  virtual void startWatchLoop() {}
  virtual void cancelWatch() {}
  // Agent: "video_refresh" arrived.
  virtual Task<> softRecovery() { co_return; }
  // Agent, back in the foreground: unhealthy probes and soft recoveries to 0.
  virtual void resetRecoveryCounters() {}
};

// How a session obtains its companions. An empty factory gives the no-op base.
struct SessionCompanionFactories {
  std::function<std::unique_ptr<ScreenShareHook>(SessionContext&)> screenShare;
  std::function<std::unique_ptr<FileTransferHook>(SessionContext&)> fileTransfer;
  std::function<std::unique_ptr<ClipboardHook>(SessionContext&)> clipboard;
  std::function<std::unique_ptr<LinkHealthHook>(SessionContext&)> linkHealth;
};

}  // namespace halvoren
