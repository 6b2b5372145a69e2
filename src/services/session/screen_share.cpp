/*
 * Captures a screen, feeds it to the peer connection, and handles the messages by which both ends
 * list and switch screens. On the agent, a start or restart picks a source, binds host input to
 * it, opens a capture, hands that to a sender and applies an encoding derived from the preset,
 * viewer visibility, quiet mode, downscale and bitrate limit. On the viewer, requests go out and
 * takeSourcesList and takeSwitchNotice bring the answers in. The coroutines share the members and
 * may interleave at an await, so those that go on to use the session check alive() after resuming.
 */
#include "services/session/screen_share.h"

#include "core/async/async_errors.h"
#include "core/async/error_text.h"
#include "core/protocol/message_types.h"
#include "rtc/peer_connection.h"
#include "rtc/rtp_transceiver.h"
#include "rtc/video_renderer.h"
#include "rtc/video_sender.h"
#include "services/session/host_input.h"
#include "services/session/session_context.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <exception>

namespace halvoren {

namespace {

QJsonValue textOrNull(const std::optional<QString>& text) {
  return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

}  // namespace

// ---- Pure steps -------------------------------------------------------------------------------

QVariantMap displayMediaConstraints(int width, int height, const std::optional<QString>& sourceId,
                                    double fps) {
  // The same size is given as plain, mandatory and optional keys; capture() turns the whole map
  // into CaptureConstraints.
  QVariantMap mandatory{{"maxWidth", width}, {"maxHeight", height}, {"maxFrameRate", fps},
                        {"minFrameRate", 1}, {"width", width},      {"height", height},
                        {"cursor", "never"}};
  QVariantList optional{QVariantMap{{"googCursor", "never"}}, QVariantMap{{"maxWidth", width}},
                        QVariantMap{{"maxHeight", height}}};
  QVariantMap video{{"cursor", "never"}, {"width", width},         {"height", height},
                    {"frameRate", fps},  {"mandatory", mandatory}, {"optional", optional}};
  // Without an id, or with an empty one, the constraints name no screen at all.
  if (sourceId && !sourceId->isEmpty()) video.insert("deviceId", QVariantMap{{"exact", *sourceId}});
  return QVariantMap{{"video", video}, {"audio", false}};
}

// Uses the larger of the two ratios so that both sides fit the preset. A 2560x1440 capture for a
// 1920x1080 preset gives 1.33; a 1920x1200 one gives 1.11, which is within the 1.12 tolerance and
// stays unscaled. An unknown size or a capture smaller than the preset also gives 1.
double captureDownscaleFactor(std::optional<int> width, std::optional<int> height,
                              const ShareQuality& quality) {
  if (!width || !height || *width < 1 || *height < 1 || quality.width < 1 || quality.height < 1) return 1;
  const double factor = std::max(double(*width) / quality.width, double(*height) / quality.height);
  return factor <= 1.12 ? 1 : factor;
}

// A hidden viewer gets the trickle of 1 frame per second whatever the quiet mode or limit says.
// For a visible one the limit can only lower the preset's bitrate: a preset of 4000000 with a
// limit of 1500000 sends 1500000, and a limit of zero or less is ignored.
SenderEncodingValues senderEncodingFor(const ShareQuality& quality, bool viewerVisible, bool quietMode,
                                       double downscaleFactor, std::optional<int> bitrateLimit) {
  SenderEncodingValues v;
  if (viewerVisible) {
    v.frameRate = quietMode ? 6 : int(std::lround(quality.fps));
    v.bitrateBps =
        bitrateLimit && *bitrateLimit > 0 ? std::min(quality.bitrate, *bitrateLimit) : quality.bitrate;
  } else {
    v.frameRate = 1;
    v.bitrateBps = 50000;
  }
  // Factors below 1 also end up as 1, so the picture is never scaled up.
  v.scale = downscaleFactor < 1.05 ? 1 : downscaleFactor;
  return v;
}

// Moves H.264 to the front and keeps the given order within both groups. Nothing is returned when
// the list is empty or has no H.264, which tells the caller to leave the existing preference
// alone.
std::optional<QList<rtc::RtcCodecCapability>> h264FirstCodecs(const QList<rtc::RtcCodecCapability>& codecs) {
  if (codecs.isEmpty()) return std::nullopt;
  QList<rtc::RtcCodecCapability> h264, others;
  for (const auto& codec : codecs)
    (codec.mimeType.toLower() == QLatin1String("video/h264") ? h264 : others).append(codec);
  if (h264.isEmpty()) return std::nullopt;
  return h264 + others;
}

// Entries that are not objects or have no id are skipped rather than failing the list. A numeric
// id is taken as its text, and a missing or null name is replaced by the id so that the entry
// still has something to show.
std::vector<DesktopSourceInfo> parseSourcesList(const QJsonArray& sources) {
  std::vector<DesktopSourceInfo> out;
  for (const QJsonValue& element : sources) {
    if (!element.isObject()) continue;
    const QJsonObject map = element.toObject();
    const QString id = map.value(QStringLiteral("id")).toVariant().toString();
    if (id.isEmpty()) continue;
    const QJsonValue name = map.value(QStringLiteral("name"));
    out.push_back({id, name.isUndefined() || name.isNull() ? id : name.toVariant().toString()});
  }
  return out;
}

// ---- ScreenShare ------------------------------------------------------------------------------

ScreenShare::ScreenShare(SessionContext& session, DesktopCapturer& capturer,
                         ScreenCapturePermission* permission)
    : _session(session), _capturer(capturer), _permission(permission) {}

// Waiting source requests are answered before the capture goes, so no caller is left suspended on
// a request this object can no longer serve.
ScreenShare::~ScreenShare() {
  completePendingSourceRequests();
  disposeCaptureStream();
}

std::vector<DesktopSourceInfo> ScreenShare::listScreenSources(DesktopCapturer& capturer) {
  return capturer.listSources();
}

bool ScreenShare::alive() const {
  return !_session.isDisposed();
}

// The first source is the default, and it also stands in when the wanted id is no longer listed,
// for example after a monitor was unplugged. Only an empty source list leaves the choice without a
// source. The ids keep the order of the list, for the input binding.
ScreenShare::Chosen ScreenShare::chooseSource(const std::optional<QString>& wantedId) const {
  const std::vector<DesktopSourceInfo> sources = listScreenSources(_capturer);
  Chosen chosen;
  for (const auto& s : sources) chosen.ids << s.id;
  if (sources.empty()) return chosen;
  chosen.source = sources.front();
  if (wantedId)
    for (const auto& s : sources)
      if (s.id == *wantedId) chosen.source = s;
  return chosen;
}

// Called twice per capture: first without a size, as soon as the source is chosen, then from
// noteCaptureSize once the track reports its real dimensions. Without a host input it does
// nothing.
void ScreenShare::bind(const QStringList& ids, const std::optional<QString>& chosenId,
                       std::optional<int> width, std::optional<int> height) {
  if (HostInput* sink = _session.hostInput()) sink->bindCaptureScreen(ids, chosenId, width, height);
}

// The result may be null when the capture yields no video, so callers test it before use.
std::unique_ptr<DesktopCaptureTrack> ScreenShare::capture(const ShareQuality& quality,
                                                          const std::optional<QString>& sourceId) {
  const QVariantMap constraints =
      displayMediaConstraints(quality.width, quality.height, sourceId, quality.fps);
  return DesktopCaptureTrack::start(_capturer, CaptureConstraints::fromMediaConstraints(constraints));
}

void ScreenShare::noteCaptureSize(const DesktopCaptureTrack& track, const QStringList& ids,
                                  const std::optional<QString>& chosenId) {
  try {
    std::optional<int> width, height;
    if (track.settingsWidth() > 0) width = track.settingsWidth();
    if (track.settingsHeight() > 0) height = track.settingsHeight();
    // Measured against the session's current quality, so a restart has to set that before it gets
    // here. If either dimension is unknown the factor is 1 and the earlier binding without a size
    // stays in place.
    _downscale = halvoren::captureDownscaleFactor(width, height, _session.currentQuality());
    if (width && height) bind(ids, chosenId, width, height);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[share] capture size unknown:" << e.what();
  }
}

void ScreenShare::send(QJsonObject message) {
  _session.sendOnTransferPath(message);
}

// Records the screen first, since announceCurrentSource and later restarts read it from these
// members, then tells the peer and the local status.
void ScreenShare::switchSucceeded(const QString& sourceId, const QString& name) {
  _currentSourceId = sourceId;
  _currentSourceName = name;
  send({{"type", control_type::sourceSwitched}, {"sourceId", sourceId}, {"name", name}});
  _session.publishStatus({status_code::sourceSwitched, {}});
}

void ScreenShare::announceCurrentSource() {
  // The share starts before the channels open: a picture the platform refused is told here.
  if (_platformRefusedCapture)
    send({{"type", control_type::refused}, {"error", QStringLiteral("platform_capture_refused")}});
  if (!_currentSourceId || !_currentSourceName) return;
  send({{"type", control_type::sourceSwitched},
        {"sourceId", *_currentSourceId},
        {"name", *_currentSourceName}});
}

// A null track is handed on as well, which happens when a start got no picture.
void ScreenShare::showLocally(DesktopCaptureTrack* track) {
  if (rtc::VideoRenderer* preview = _session.localPreview()) preview->attach(track);
}

// The current source id and name are left untouched, so a later restart that names no screen still
// asks for the previous one.
void ScreenShare::switchFailed(const QString& error) {
  qDebug().noquote() << "[share] switch failed:" << error;
  send({{"type", control_type::sourceSwitchFailed}, {"error", error}});
  _session.publishStatus({status_code::sourceSwitchFailed, {}});
}

// A denied permission does not end the start: the settings are opened, and once that returns the
// capture is tried anyway. A start without a track also runs to the end, so that the state and
// status are settled either way.
Task<> ScreenShare::_startShare() {
  if (_permission && !_permission->ensureHostScreenCapturePermission()) {
    _session.publishStatus({status_code::screenCaptureDenied, {}});
    co_await _permission->openHostScreenCapturePermissionSettings();
    if (!alive()) co_return;
  }
  const Chosen chosen = chooseSource(_session.preferredSourceId());
  const std::optional<QString> chosenId = chosen.source ? std::optional(chosen.source->id) : std::nullopt;
  bind(chosen.ids, chosenId, std::nullopt, std::nullopt);

  std::unique_ptr<DesktopCaptureTrack> track = capture(_session.currentQuality(), chosenId);
  if (track) {
    if (rtc::PeerConnection* pc = _session.peerConnection()) pc->addVideoSender(track.get());
    noteCaptureSize(*track, chosen.ids, chosenId);
  } else {
    qDebug().noquote() << "[share] capture has no video";
  }
  // Worked out anew on each start, so a later start that gets a picture clears the refusal
  // announceCurrentSource would otherwise repeat.
  _platformRefusedCapture = !track && _permission && _permission->platformRefusesCapture();
  if (_platformRefusedCapture)
    send({{"type", control_type::refused}, {"error", QStringLiteral("platform_capture_refused")}});
  if (_captureTrack) _captureTrack->stop();
  _captureTrack = std::move(track);
  showLocally(_captureTrack.get());

  // Runs after addVideoSender, so that the transceiver carrying the new track is among those given
  // the codec order.
  applyCodecPreference();
  co_await _applySenderEncoding(_session.currentQuality());
  if (!alive()) co_return;

  // With no source to choose, both members are cleared, and no switch is announced below.
  _currentSourceId = chosenId;
  _currentSourceName = chosen.source ? std::optional(chosen.source->name) : std::nullopt;
  _session.publishStatus({status_code::screenSharing, {}});
  if (chosen.source) switchSucceeded(chosen.source->id, chosen.source->name);
}

// Codec order is only a preference, so errors are logged and the share goes on with the default
// order. The inner try keeps one refusing transceiver from stopping the others.
void ScreenShare::applyCodecPreference() {
  try {
    rtc::PeerConnection* pc = _session.peerConnection();
    if (!pc) return;
    const auto ordered = h264FirstCodecs(pc->senderCapabilities(QStringLiteral("video")));
    if (!ordered) return;
    for (rtc::RtpTransceiver* transceiver : pc->transceivers()) {
      rtc::VideoSender* sender = transceiver->sender();
      // Only a source known to be something other than video rules a transceiver out; one without
      // a sender or source is still tried.
      if (sender && sender->source() && sender->source()->kind() != QLatin1String("video")) continue;
      try {
        transceiver->setCodecPreferences(*ordered);
      } catch (const std::exception& e) {
        qDebug().noquote() << "[share] codec preference refused:" << e.what();
      }
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << "[share] codec preference skipped:" << e.what();
  }
}

// Brings the video senders in line with the preset and the current visibility, quiet mode,
// downscale and bitrate limit. It can be called whenever one of these may have changed, because
// unchanged values return before any sender is touched.
Task<> ScreenShare::_applySenderEncoding(ShareQuality quality) {
  rtc::PeerConnection* pc = _session.peerConnection();
  if (!pc || !alive()) co_return;
  const SenderEncodingValues v =
      senderEncodingFor(quality, _viewerVisible, _quietMode, _downscale, _bitrateLimit);
  // Bitrate and frame rate are compared exactly, the scale with a tolerance: going from 1.33 to
  // 1.36 alone sends nothing, going from 1.33 to 1.40 does. An empty remembered bitrate or frame
  // rate forces a send.
  const bool changed = !_lastBitrate || *_lastBitrate != v.bitrateBps || !_lastFrameRate ||
                       *_lastFrameRate != v.frameRate || std::abs(v.scale - _lastScale) >= 0.05;
  if (!changed) co_return;
  try {
    for (rtc::VideoSender* sender : pc->senders()) {
      if (!sender->source() || sender->source()->kind() != QLatin1String("video")) continue;
      // The parameters are read, edited and written back, so that fields not set here keep the
      // sender's own values.
      rtc::RtcSendParameters params = sender->getParameters();
      if (!params.encodings.isEmpty()) {
        for (auto& encoding : params.encodings) {
          encoding.maxBitrateBps = v.bitrateBps;
          encoding.maxFramerate = v.frameRate;
          encoding.scaleResolutionDownBy = v.scale;
          encoding.active = true;
        }
      } else {
        rtc::RtcEncodingParameters encoding;
        encoding.active = true;
        encoding.maxBitrateBps = v.bitrateBps;
        encoding.maxFramerate = v.frameRate;
        encoding.numTemporalLayers = 1;
        encoding.scaleResolutionDownBy = v.scale;
        encoding.priority = QStringLiteral("high");
        params.encodings = {encoding};
      }
      params.degradationPreference = QStringLiteral("maintain-framerate");
      co_await sender->setParameters(params);
      // The session may have been disposed during the await, and the loop would go on using its
      // peer connection.
      if (!alive()) co_return;
    }
  } catch (const std::exception& e) {
    // Not remembered, so the next encoding step tries again.
    qDebug().noquote() << "[share] sender parameters refused:" << e.what();
    co_return;
  }
  // Reached only when no sender refused, so these members describe values that were accepted.
  _lastBitrate = v.bitrateBps;
  _lastFrameRate = v.frameRate;
  _lastScale = v.scale;
}

// Makes the next _applySenderEncoding send its values even if they equal the last ones. The scale
// can stay, as an empty bitrate already counts as a change.
void ScreenShare::forgetAppliedEncoding() {
  _lastBitrate.reset();
  _lastFrameRate.reset();
}

// Swaps the running capture for a new one, on the agent only. A missing quality means the current
// one; updatePreference also makes the quality the session's base. The swap first tries the
// existing sender and falls back to a new sender with a new offer.
Task<> ScreenShare::_restartScreenShare(std::optional<ShareQuality> nextQuality,
                                        std::optional<QString> nextSourceId, bool updatePreference) {
  rtc::PeerConnection* pc = _session.peerConnection();
  if (_session.role() != WebrtcRole::agent || !pc || !alive()) co_return;

  const ShareQuality quality = nextQuality.value_or(_session.currentQuality());
  // Set before the capture, because noteCaptureSize computes the downscale from the session's
  // current quality.
  _session.setCurrentQuality(quality);
  if (updatePreference) _session.setBaseQuality(quality);
  // The new capture must get its encoding even when the preset is the same as before, so the
  // remembered values are dropped.
  _lastBitrate.reset();
  _lastFrameRate.reset();
  _lastScale = 0;

  // A restart that names no screen (a quality change, a recovery) keeps the screen being
  // shown; only an explicitly empty id asks for the default (first) screen.
  std::optional<QString> wanted = nextSourceId ? nextSourceId : _currentSourceId;
  if (wanted && wanted->isEmpty()) wanted.reset();

  std::exception_ptr failure;
  try {
    const Chosen chosen = chooseSource(wanted);
    if (!chosen.source) {
      switchFailed(QStringLiteral("no_screen"));
      co_return;
    }
    const DesktopSourceInfo source = *chosen.source;
    bind(chosen.ids, source.id, std::nullopt, std::nullopt);

    // The new capture starts before the old one stops, so a failed restart leaves the viewer
    // with the picture it had rather than a frozen one.
    std::unique_ptr<DesktopCaptureTrack> track = capture(quality, source.id);
    if (!track) {
      switchFailed(QStringLiteral("no_video_track"));
      co_return;
    }
    noteCaptureSize(*track, chosen.ids, source.id);

    rtc::VideoSender* videoSender = nullptr;
    for (rtc::VideoSender* sender : pc->senders())
      if (sender->source() && sender->source()->kind() == QLatin1String("video")) {
        videoSender = sender;
        break;
      }
    // Replacing the source on a negotiated sender needs no new offer. With no video sender, or
    // when the replacement throws, this stays false and the share is renegotiated below.
    bool replaced = false;
    if (videoSender) {
      // The encoder takes the new preset's bitrate and frame rate before the first frame of the
      // new capture, and starts it with a key frame: no blurred ramp, no picture built on
      // frames of the old size.
      try {
        co_await _applySenderEncoding(quality);
      } catch (const std::exception& e) {
        qDebug().noquote() << "[share] encoding before the restart not applied:" << e.what();
      }
      if (!alive()) co_return;
      try {
        co_await videoSender->replaceSource(track.get());
        videoSender->requestKeyFrame();
        replaced = true;
      } catch (const std::exception& e) {
        qDebug().noquote() << "[share] track replacement failed:" << e.what();
      }
      if (!alive()) co_return;
    }
    if (!replaced) {
      // The old video senders go first, so that the new offer carries one video track. Each
      // removal has its own try, so that a failing one does not keep the new track from being
      // added.
      for (rtc::VideoSender* sender : pc->senders()) {
        try {
          if (sender->source() && sender->source()->kind() == QLatin1String("video"))
            pc->removeVideoSender(sender);
        } catch (const std::exception&) {
        }
      }
      pc->addVideoSender(track.get());
      try {
        // A failed offer is only logged; the new track is already on a sender, and the check below
        // decides whether this restart goes on.
        co_await _session.createAndSendOffer();
      } catch (const std::exception& e) {
        qDebug().noquote() << "[share] renegotiation failed:" << e.what();
      }
      if (!alive()) co_return;
    }

    // Restarts may interleave at the awaits above. When a later one has already put its own
    // capture on the sender, this one's track would never be seen: drop it rather than stop the
    // capture that is on the air.
    bool onAir = false;
    for (rtc::VideoSender* sender : pc->senders()) onAir = onAir || sender->source() == track.get();
    if (!onAir) {
      track->stop();
      co_return;
    }

    // The preview moves to the new track before the old one is stopped and destroyed, so it is not
    // left attached to a deleted track.
    std::unique_ptr<DesktopCaptureTrack> old = std::exchange(_captureTrack, std::move(track));
    showLocally(_captureTrack.get());
    if (old) old->stop();
    old.reset();

    // When there was no video sender before, this is the first time the encoding is sent. After a
    // plain replacement with unchanged values it returns at once.
    co_await _applySenderEncoding(quality);
    if (!alive()) co_return;
    _session.publishStatus({status_code::screenSharing, {}});
    switchSucceeded(source.id, source.name);
  } catch (...) {
    failure = std::current_exception();
  }
  // Failures of the replacement and the offer were handled where they arose; what arrives here is
  // mostly a failed source listing or capture start. A disposed session is not told.
  if (failure && alive()) switchFailed(errorText(failure));
}

// The capture itself keeps running while the viewer is hidden; only the sender's limits drop, so
// the picture returns without a restart.
Task<> ScreenShare::_onViewerVisibility(bool visible) {
  _viewerVisible = visible;
  co_await _applySenderEncoding(_session.currentQuality());
}

// A failed listing is still answered, with an empty list and no selectedName, so the viewer's
// request ends without waiting for its timeout.
Task<> ScreenShare::_replySources() {
  QJsonArray list;
  bool listed = true;
  try {
    for (const auto& s : listScreenSources(_capturer))
      list.append(QJsonObject{{"id", s.id}, {"name", s.name}});
  } catch (const std::exception& e) {
    qDebug().noquote() << "[share] listing screens failed:" << e.what();
    listed = false;
  }
  QJsonObject message{
      {"type", control_type::sourcesList}, {"selectedId", textOrNull(_currentSourceId)}, {"sources", list}};
  if (listed) message.insert(QStringLiteral("selectedName"), textOrNull(_currentSourceName));
  send(message);
  co_return;
}

// Asks the agent for its screens and waits for takeSourcesList to deliver them. The agent itself,
// a disposed session and a timeout all yield an empty list, so callers cannot tell these from an
// agent without screens.
Task<std::vector<DesktopSourceInfo>> ScreenShare::_requestRemoteSources() {
  if (_session.isDisposed() || _session.role() == WebrtcRole::agent)
    co_return std::vector<DesktopSourceInfo>{};
  Completer<std::vector<DesktopSourceInfo>> request;
  // Queued before the message goes out, so that even an immediate answer finds it.
  _pendingSourceRequests.push_back(request);
  send({{"type", control_type::listSources}});
  try {
    co_return co_await request.wait(remoteSourcesTimeout, _session.clock());
  } catch (const TimeoutError&) {
  }
  // Timed out: this request leaves the pending list answered with nothing.
  request.complete({});
  // The queued copy shares its completion with the local handle, which is how this finds the
  // timed-out entry; requests still waiting are kept.
  std::erase_if(_pendingSourceRequests, [](const auto& c) { return c.isCompleted(); });
  co_return std::vector<DesktopSourceInfo>{};
}

void ScreenShare::requestSwitchSource(const QString& sourceId) {
  send({{"type", control_type::switchSource}, {"sourceId", sourceId}});
}

// Takes over the agent's selection and answers the waiting requests. A null or empty selectedId
// leaves the known screen alone, and a missing or null selectedName leaves the known name.
void ScreenShare::takeSourcesList(const QJsonObject& message) {
  const QJsonValue selected = message.value(QStringLiteral("selectedId"));
  if (selected.isString() && !selected.toString().isEmpty()) {
    _currentSourceId = selected.toString();
    const QJsonValue name = message.value(QStringLiteral("selectedName"));
    if (!name.isUndefined() && !name.isNull()) _currentSourceName = name.toVariant().toString();
  }
  const std::vector<DesktopSourceInfo> list =
      parseSourcesList(message.value(QStringLiteral("sources")).toArray());
  // One answer serves every waiting request. The list is emptied first, so a request made by a
  // resumed caller waits for the next answer instead of changing the list being walked.
  auto pending = std::exchange(_pendingSourceRequests, {});
  for (auto& request : pending)
    if (!request.isCompleted()) request.complete(list);
}

// A success notice lacking the id or name keeps the known value, and the event carries the merged
// result. A failure notice changes no state, since the previous screen is still the current one.
// Other message types are ignored.
void ScreenShare::takeSwitchNotice(const QJsonObject& message) {
  const QString type = message.value(QStringLiteral("type")).toString();
  if (type == control_type::sourceSwitched) {
    const QJsonValue id = message.value(QStringLiteral("sourceId"));
    const QJsonValue name = message.value(QStringLiteral("name"));
    if (!id.isUndefined() && !id.isNull()) _currentSourceId = id.toVariant().toString();
    if (!name.isUndefined() && !name.isNull()) _currentSourceName = name.toVariant().toString();
    SourceSwitchEvent event;
    event.kind = SourceSwitchEvent::Kind::switched;
    event.name = _currentSourceName;
    event.sourceId = _currentSourceId;
    _session.publishSourceSwitch(event);
  } else if (type == control_type::sourceSwitchFailed) {
    SourceSwitchEvent event;
    event.kind = SourceSwitchEvent::Kind::failed;
    event.error = message.value(QStringLiteral("error")).toVariant().toString();
    _session.publishSourceSwitch(event);
  }
}

// Waiting callers get the same empty list as on a timeout, only sooner.
void ScreenShare::completePendingSourceRequests() {
  auto pending = std::exchange(_pendingSourceRequests, {});
  for (auto& request : pending)
    if (!request.isCompleted()) request.complete({});
}

// May be called repeatedly: releasing the track empties the member, so a second call returns at
// once.
void ScreenShare::disposeCaptureStream() {
  if (!_captureTrack) return;
  _captureTrack->stop();
  // The sender may still point at the track until the connection closes right after this;
  // deleting on the next loop turn keeps that pointer valid meanwhile.
  _captureTrack.release()->deleteLater();
}

}  // namespace halvoren
