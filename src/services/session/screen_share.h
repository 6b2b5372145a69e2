#pragma once

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "platform/desktop_capturer.h"
#include "services/session/screen_capture_permission.h"
#include "services/session/screen_share_track.h"
#include "services/session/session_companions.h"
#include "services/session/share_quality.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace halvoren {

namespace rtc {
struct RtcCodecCapability;
}

class SessionContext;

// ---- Pure steps, kept apart so they can be checked on their own -----------------------------

// The capture-constraints map: "video" (cursor, width, height, frameRate, mandatory, optional,
// deviceId when sourceId is non-empty) and "audio" false.
QVariantMap displayMediaConstraints(int width, int height, const std::optional<QString>& sourceId,
                                    double fps);

// How much larger the captured picture is than the preset allows: 1 when either side is
// unknown or below 1, or when the excess is 12 % or less.
double captureDownscaleFactor(std::optional<int> width, std::optional<int> height,
                              const ShareQuality& quality);

// What the video sender is given for a quality in the current situation.
struct SenderEncodingValues {
  int bitrateBps = 0;
  int frameRate = 0;
  double scale = 1;
  bool operator==(const SenderEncodingValues&) const = default;
};
// bitrateLimit (the estimate of what the path carries) lowers the bitrate only, never the frame
// rate or the size: a narrower link costs sharpness first.
SenderEncodingValues senderEncodingFor(const ShareQuality& quality, bool viewerVisible, bool quietMode,
                                       double downscaleFactor,
                                       std::optional<int> bitrateLimit = std::nullopt);

// H.264 codecs first, the rest after, each in the stack's order; nothing when there is no
// codec or no H.264 among them.
std::optional<QList<rtc::RtcCodecCapability>> h264FirstCodecs(const QList<rtc::RtcCodecCapability>& codecs);

// The list a "sources_list" message carries: map elements only, "id" missing = empty (and then
// dropped), "name" missing = the id.
std::vector<DesktopSourceInfo> parseSourcesList(const QJsonArray& sources);

// ---- The session's screen-sharing companion --------------------------------------------------

// Captures one screen of the host and sends it as the connection's video track; applies the
// sender limits; answers and asks for the list of screens; switches screens. Loop thread only.
class ScreenShare final : public ScreenShareHook {
 public:
  static constexpr Ms remoteSourcesTimeout{8000};

  // capturer and permission must outlive this object; permission may be null.
  ScreenShare(SessionContext& session, DesktopCapturer& capturer,
              ScreenCapturePermission* permission = nullptr);
  ~ScreenShare() override;

  // Every screen the capturer offers, in its order. Throws when the desktop cannot be read.
  static std::vector<DesktopSourceInfo> listScreenSources(DesktopCapturer& capturer);

  // ScreenShareHook. The awaited steps run in this object's scope: a caller still awaiting one
  // when this object goes away gets ObjectDestroyedError.
  Task<> startShare() override { return _tasks.guard(_startShare()); }
  void applyCodecPreference() override;
  Task<> applySenderEncoding(ShareQuality quality) override {
    return _tasks.guard(_applySenderEncoding(std::move(quality)));
  }
  void forgetAppliedEncoding() override;
  Task<> restartScreenShare(std::optional<ShareQuality> nextQuality, std::optional<QString> nextSourceId,
                            bool updatePreference) override {
    return _tasks.guard(
        _restartScreenShare(std::move(nextQuality), std::move(nextSourceId), updatePreference));
  }
  Task<> onViewerVisibility(bool visible) override { return _tasks.guard(_onViewerVisibility(visible)); }
  Task<> replySources() override { return _tasks.guard(_replySources()); }
  void takeSourcesList(const QJsonObject& message) override;
  void takeSwitchNotice(const QJsonObject& message) override;
  bool hasCaptureStream() const override { return _captureTrack != nullptr; }
  void announceCurrentSource() override;
  void completePendingSourceRequests() override;
  void disposeCaptureStream() override;

  // Viewer: the host's screens; an empty list on an agent, a disposed session, or when the host
  // does not answer within 8 seconds.
  Task<std::vector<DesktopSourceInfo>> requestRemoteSources() override {
    return _tasks.guard(_requestRemoteSources());
  }
  // Viewer: asks the host to capture another screen.
  void requestSwitchSource(const QString& sourceId) override;

  // Quiet mode (static screen, set by link health): re-apply the encoding after changing it.
  bool quietMode() const override { return _quietMode; }
  void setQuietMode(bool quiet) override { _quietMode = quiet; }
  void setBitrateLimit(std::optional<int> bps) override { _bitrateLimit = bps; }
  bool viewerVisible() const { return _viewerVisible; }
  double captureDownscaleFactor() const { return _downscale; }

  std::optional<QString> currentSourceId() const override { return _currentSourceId; }
  std::optional<QString> currentSourceName() const override { return _currentSourceName; }
  // The capture being sent (for the local preview); nullptr before the share starts.
  DesktopCaptureTrack* captureTrack() const { return _captureTrack.get(); }

 private:
  Task<> _startShare();
  Task<> _applySenderEncoding(ShareQuality quality);
  Task<> _restartScreenShare(std::optional<ShareQuality> nextQuality, std::optional<QString> nextSourceId,
                             bool updatePreference);
  Task<> _onViewerVisibility(bool visible);
  Task<> _replySources();
  Task<std::vector<DesktopSourceInfo>> _requestRemoteSources();

  struct Chosen {
    QStringList ids;
    std::optional<DesktopSourceInfo> source;
  };
  Chosen chooseSource(const std::optional<QString>& wantedId) const;
  std::unique_ptr<DesktopCaptureTrack> capture(const ShareQuality& quality,
                                               const std::optional<QString>& sourceId);
  void noteCaptureSize(const DesktopCaptureTrack& track, const QStringList& ids,
                       const std::optional<QString>& chosenId);
  void bind(const QStringList& ids, const std::optional<QString>& chosenId, std::optional<int> width,
            std::optional<int> height);
  void switchSucceeded(const QString& sourceId, const QString& name);
  void switchFailed(const QString& error);
  void showLocally(DesktopCaptureTrack* track);
  void send(QJsonObject message);
  bool alive() const;

  SessionContext& _session;
  DesktopCapturer& _capturer;
  ScreenCapturePermission* _permission;

  std::unique_ptr<DesktopCaptureTrack> _captureTrack;
  std::optional<QString> _currentSourceId;
  std::optional<QString> _currentSourceName;
  // The last share found no picture because the host's desktop refused it.
  bool _platformRefusedCapture = false;
  bool _viewerVisible = true;
  bool _quietMode = false;
  std::optional<int> _bitrateLimit;
  double _downscale = 1;
  std::optional<int> _lastBitrate;
  std::optional<int> _lastFrameRate;
  double _lastScale = 1;
  std::vector<Completer<std::vector<DesktopSourceInfo>>> _pendingSourceRequests;
  // Last: destroyed first, so no frame of a member coroutine outlives the members it uses.
  TaskScope _tasks;
};

}  // namespace halvoren
