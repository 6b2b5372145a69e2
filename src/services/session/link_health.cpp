#include "services/session/link_health.h"

#include "core/async/sleep.h"
#include "core/protocol/message_types.h"
#include "rtc/peer_connection.h"
#include "rtc/video_sender.h"
#include "services/session/media_link_stats.h"
#include "services/session/session_context.h"
#include "services/session/session_status.h"
#include "services/session/share_quality.h"

#include <QDebug>
#include <QHash>
#include <QJsonObject>

#include <cmath>
#include <exception>

namespace halvoren {

namespace {

const QString kType = QStringLiteral("type");

bool isPathReport(const QString& type) {
  return type == QLatin1String("candidate-pair") || type == QLatin1String("transport");
}

// Missing, null, unparsable and non-finite values all become nullopt, so callers can tell "not
// reported" from a real zero.
std::optional<double> number(const QVariantMap& report, const QString& key) {
  const auto it = report.constFind(key);
  if (it == report.constEnd() || !it->isValid() || it->isNull()) return std::nullopt;
  bool ok = false;
  const double value = it->toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<qint64> integer(const QVariantMap& report, const QString& key) {
  const std::optional<double> value = number(report, key);
  if (!value) return std::nullopt;
  return static_cast<qint64>(std::llround(*value));
}

bool isVideo(const QVariantMap& report) {
  return report.value(QStringLiteral("kind")).toString() == QLatin1String("video") ||
         report.value(QStringLiteral("mediaType")).toString() == QLatin1String("video");
}

// The video fields of one direction's RTP reports. With retransmission a direction has two
// streams (the pictures and their resends), so bytes add up over the reports while frames and
// size come from the one that has them. An inbound report that leaves out the width keeps the
// width an earlier one gave.
struct RtpVideo {
  std::optional<qint64> frames;
  std::optional<qint64> bytes;
  std::optional<int> width;
  std::optional<int> height;
};

RtpVideo lastRtpVideo(const rtc::RtcStatsReport& report, const QString& type, const QString& framesKey,
                      const QString& bytesKey, bool keepWidth) {
  RtpVideo out;
  bool sized = false;
  for (const QVariantMap& s : report.stats) {
    if (s.value(kType).toString() != type || !isVideo(s)) continue;
    if (const std::optional<qint64> frames = integer(s, framesKey);
        frames && (!out.frames || *frames > *out.frames))
      out.frames = frames;
    if (const std::optional<qint64> bytes = integer(s, bytesKey)) out.bytes = out.bytes.value_or(0) + *bytes;
    const std::optional<qint64> width = integer(s, QStringLiteral("frameWidth"));
    const std::optional<qint64> height = integer(s, QStringLiteral("frameHeight"));
    if (sized && !width) continue;
    if (width || !keepWidth) out.width = width ? std::optional<int>(int(*width)) : std::nullopt;
    out.height = height ? std::optional<int>(int(*height)) : std::nullopt;
    sized = sized || width.has_value();
  }
  return out;
}

// One step from a lower preset toward the user's choice; the current one when there is none.
QString stepTowardBase(const QString& current, const QString& base) {
  // Returning the current id doubles as the "no step" signal that _adapt checks for.
  if (qualityRank(current) >= qualityRank(base)) return current;
  // Both low and relay go to mid first, so low with a base of high needs two calls: low to mid,
  // then mid to high.
  if ((current == QLatin1String("low") || current == QLatin1String("relay")) &&
      (base == QLatin1String("high") || base == QLatin1String("mid")))
    return QStringLiteral("mid");
  if (current == QLatin1String("relay") && base == QLatin1String("low")) return QStringLiteral("low");
  if (current == QLatin1String("mid") && base == QLatin1String("high")) return QStringLiteral("high");
  return current;
}

}  // namespace

// Takes two passes because a pair names its candidate only by id, and that candidate's report may
// come later in the list. The first usable path report decides; with none the result is nullopt
// and _detectMode keeps the mode it had.
std::optional<QString> pathModeFromStats(const rtc::RtcStatsReport& report) {
  QHash<QString, QString> candidateTypes;
  for (const QVariantMap& s : report.stats) {
    const QString type = s.value(kType).toString();
    if (type != QLatin1String("local-candidate") && type != QLatin1String("remote-candidate")) continue;
    const QString id = s.value(QStringLiteral("id")).toString();
    const QString candidateType = s.value(QStringLiteral("candidateType")).toString();
    if (!id.isEmpty() && !candidateType.isEmpty()) candidateTypes.insert(id, candidateType);
  }
  for (const QVariantMap& s : report.stats) {
    const QString type = s.value(kType).toString();
    if (!isPathReport(type)) continue;
    // Only candidate pairs have to prove they are in use; a transport report is accepted without
    // this test.
    if (type == QLatin1String("candidate-pair")) {
      const bool inUse = s.value(QStringLiteral("selected")).toBool() ||
                         s.value(QStringLiteral("nominated")).toBool() ||
                         s.value(QStringLiteral("state")).toString() == QLatin1String("succeeded");
      if (!inUse) continue;
    }
    const QString localId = s.value(QStringLiteral("localCandidateId")).toString();
    if (localId.isEmpty()) continue;
    // An id with no stored candidate type counts as p2p unless the report itself says relay.
    const bool relay = candidateTypes.value(localId) == QLatin1String("relay") ||
                       s.value(QStringLiteral("candidateType")).toString() == QLatin1String("relay");
    return relay ? QStringLiteral("relay") : QStringLiteral("p2p");
  }
  return std::nullopt;
}

// Picks the smallest positive round trip over all path reports, so 0.08 and 0.05 give 0.05. A zero
// is skipped, since it would otherwise win as the best value.
std::optional<double> roundTripSecondsFromStats(const rtc::RtcStatsReport& report) {
  std::optional<double> best;
  for (const QVariantMap& s : report.stats) {
    if (!isPathReport(s.value(kType).toString())) continue;
    std::optional<double> rtt = number(s, QStringLiteral("currentRoundTripTime"));
    if (!rtt) rtt = number(s, QStringLiteral("roundTripTime"));
    if (rtt && *rtt > 0 && (!best || *rtt < *best)) best = rtt;
  }
  return best;
}

RateFeedback rateFeedbackFromStats(const rtc::RtcStatsReport& report) {
  // The pictures' stream alone (the busiest): the resend stream comes and goes (the stack drops
  // it from its statistics after a quiet while), and a sum would jump back each time, which
  // reads as a new stream and throws the estimator's window away. Its loss and round trip come
  // from the receiver's report on that stream.
  RateFeedback out;
  QString busiest;
  std::optional<qint64> busiestSsrc;
  qint64 busiestPackets = -1;
  for (const QVariantMap& s : report.stats) {
    if (!isVideo(s) || s.value(kType).toString() != QLatin1String("outbound-rtp")) continue;
    const std::optional<qint64> packets = integer(s, QStringLiteral("packetsSent"));
    if (packets.value_or(0) <= busiestPackets) continue;
    busiestPackets = packets.value_or(0);
    busiest = s.value(QStringLiteral("id")).toString();
    busiestSsrc = integer(s, QStringLiteral("ssrc"));
    out.bytesSent = integer(s, QStringLiteral("bytesSent"));
    out.packetsSent = packets;
  }
  // The report on the busiest stream; else the first one (a peer's report that names no
  // stream, or one on a stream this reading does not list).
  const QVariantMap* chosen = nullptr;
  for (const QVariantMap& s : report.stats) {
    if (!isVideo(s) || s.value(kType).toString() != QLatin1String("remote-inbound-rtp")) continue;
    const QString local = s.value(QStringLiteral("localId")).toString();
    const std::optional<qint64> ssrc = integer(s, QStringLiteral("ssrc"));
    const bool onBusiest =
        (!local.isEmpty() && local == busiest) || (ssrc && busiestSsrc && *ssrc == *busiestSsrc);
    if (onBusiest) {
      chosen = &s;
      break;
    }
    if (!chosen) chosen = &s;
  }
  if (chosen) {
    if (const std::optional<qint64> lost = integer(*chosen, QStringLiteral("packetsLost")))
      out.packetsLost = std::max<qint64>(0, *lost);
    if (const std::optional<double> rtt = number(*chosen, QStringLiteral("roundTripTime")); rtt && *rtt > 0)
      out.rttMs = *rtt * 1000;
  }
  if (!out.rttMs)
    if (const std::optional<double> path = roundTripSecondsFromStats(report)) out.rttMs = *path * 1000;
  return out;
}

LinkHealth::LinkHealth(SessionContext& session, ScreenShareHook& share)
    : _session(session), _share(share), _rate(session.clock(), session.currentQuality().bitrate) {}

LinkHealth::~LinkHealth() {
  _watchTimer.cancel();
  _rateTimer.cancel();
}

bool LinkHealth::alive() const {
  return !_session.isDisposed();
}

void LinkHealth::startWatchLoop() {
  _watchTimer.cancel();
  if (!alive()) return;
  _watchTimer = _session.clock().every(watchInterval, [this] { watchTick(); });
  _rateTimer.cancel();
  if (_session.role() == WebrtcRole::agent)
    _rateTimer = _session.clock().every(rateInterval, [this] {
      if (alive() && !_rateStepping) spawn(_tasks, _rateStep(), "[health] rate step");
    });
}

void LinkHealth::cancelWatch() {
  _watchTimer.cancel();
  _rateTimer.cancel();
}

Task<> LinkHealth::_rateStep() {
  rtc::PeerConnection* pc = _session.peerConnection();
  if (!pc || _rateStepping) co_return;
  _rateStepping = true;
  try {
    const rtc::RtcStatsReport report = co_await pc->getStats();
    if (!alive()) co_return;
    const RateFeedback feedback = rateFeedbackFromStats(report);
    if (feedback.bytesSent) {
      const ShareQuality current = _session.currentQuality();
      const QString baseId = _session.baseQuality().id;
      if (!_lastBaseId.isEmpty() && baseId != _lastBaseId && current.id == baseId)
        _rate.startOver(current.bitrate);
      else
        _rate.setCeiling(current.bitrate);
      _lastBaseId = baseId;
      const int target = _rate.update(feedback);
      const std::optional<int> limit =
          target >= _rate.ceilingBps() ? std::nullopt : std::optional<int>(target);
      // Small moves are left out: each one reconfigures the encoder's rate control.
      const bool moved = limit.has_value() != _appliedLimit.has_value() ||
                         (limit && std::abs(*limit - *_appliedLimit) >= *_appliedLimit / 20);
      if (moved) {
        _appliedLimit = limit;
        _share.setBitrateLimit(limit);
        co_await _share.applySenderEncoding(current);
      }
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << "[health] rate step failed:" << e.what();
  }
  _rateStepping = false;
}

// Leaves _frozenProbes, the previous samples and _lastRecoveryMs alone, so the minimum interval
// between recoveries still holds after a reset.
void LinkHealth::resetRecoveryCounters() {
  _unhealthyProbes = 0;
  _softRecoveries = 0;
}

void LinkHealth::watchTick() {
  if (!alive()) return;
  if (_session.role() == WebrtcRole::agent)
    spawn(_tasks, _adaptationStep(), "[health] adaptation");
  else
    spawn(_tasks, _inboundWatch(), "[health] inbound watch");
}

// Unreadable or undecided statistics keep the current mode, so one failed look does not flip the
// session between relay and p2p. Only an empty or "unknown" mode falls back to p2p.
Task<QString> LinkHealth::_detectMode(QString currentMode) {
  QString mode = currentMode;
  rtc::PeerConnection* pc = _session.peerConnection();
  std::optional<QString> decided;
  if (pc && alive()) {
    try {
      const rtc::RtcStatsReport report = co_await pc->getStats();
      decided = pathModeFromStats(report);
    } catch (const std::exception& e) {
      qDebug().noquote() << "[health] statistics unreadable:" << e.what();
    }
  }
  if (decided)
    mode = *decided;
  else if (mode == QLatin1String("unknown") || mode.isEmpty())
    mode = QStringLiteral("p2p");
  co_return mode;
}

Task<> LinkHealth::_inboundWatch() {
  rtc::PeerConnection* pc = _session.peerConnection();
  if (!pc || !alive()) co_return;
  try {
    const rtc::RtcStatsReport report = co_await pc->getStats();
    if (!alive()) co_return;
    const RtpVideo video =
        lastRtpVideo(report, QStringLiteral("inbound-rtp"), QStringLiteral("framesDecoded"),
                     QStringLiteral("bytesReceived"), true);
    const std::optional<qint64> progress = video.frames ? video.frames : video.bytes;
    if (!progress) co_return;
    qint64 delta = 0;
    if (_prevInboundProgress && *_prevInboundProgress >= *progress) {
      ++_stalledLooks;
    } else {
      if (_prevInboundProgress) delta = *progress - *_prevInboundProgress;
      // A first look has nothing to compare with, so it cannot count as a stall either.
      if (_prevInboundProgress) _stalledLooks = 0;
    }
    _prevInboundProgress = progress;
    qDebug().noquote() << QStringLiteral("[health] in frames=%1 bytes=%2")
                              .arg(video.frames.value_or(-1))
                              .arg(video.bytes.value_or(-1));
    publishStats(video.height, roundTripSecondsFromStats(report), video.width,
                 video.frames ? std::optional<qint64>(delta) : std::nullopt);
    if (_stalledLooks >= stalledAfterLooks) {
      if (_stalledLooks == stalledAfterLooks) _session.publishStatus({status_code::videoStalled, {}});
      sendRefreshRequest();
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << "[health] inbound look failed:" << e.what();
  }
}

void LinkHealth::sendRefreshRequest() {
  const QJsonObject message{{QStringLiteral("type"), control_type::videoRefresh},
                            {QStringLiteral("hard"), false}};
  _session.sendOnInputPath(message);
  _session.sendOnTransferPath(message);
}

Task<LinkHealth::ProbeResult> LinkHealth::_outboundProbe() {
  ProbeResult result;
  rtc::PeerConnection* pc = _session.peerConnection();
  if (!pc || !alive()) co_return result;
  try {
    const rtc::RtcStatsReport report = co_await pc->getStats();
    if (!alive() || report.stats.isEmpty()) co_return result;
    const RtpVideo video = lastRtpVideo(report, QStringLiteral("outbound-rtp"),
                                        QStringLiteral("framesEncoded"), QStringLiteral("bytesSent"), false);
    qint64 frameDelta = 0;
    if (video.frames) {
      if (_prevFramesEncoded) {
        frameDelta = *video.frames - *_prevFramesEncoded;
        if (frameDelta > 0)
          _frozenProbes = 0;
        else
          ++_frozenProbes;
      }
      _prevFramesEncoded = video.frames;
    } else if (video.bytes && _prevBytesSent) {
      if (*_prevBytesSent >= *video.bytes)
        ++_frozenProbes;
      else
        _frozenProbes = 0;
    }
    qint64 byteDelta = 0;
    if (video.bytes) {
      if (_prevBytesSent) byteDelta = *video.bytes - *_prevBytesSent;
      _prevBytesSent = video.bytes;
    }
    const std::optional<double> rtt = roundTripSecondsFromStats(report);
    publishStats(video.height, rtt, video.width, frameDelta);
    // One line per look, for benchmarks and logs that follow a session from outside.
    const RateFeedback sent = rateFeedbackFromStats(report);
    qDebug().noquote() << QStringLiteral("[health] out frames=%1 bytes=%2 lost=%3 rtt_ms=%4 target_kbps=%5")
                              .arg(video.frames.value_or(-1))
                              .arg(video.bytes.value_or(-1))
                              .arg(sent.packetsLost.value_or(-1))
                              .arg(sent.rttMs ? int(std::lround(*sent.rttMs)) : -1)
                              .arg(_rate.targetBps() / 1000);
    result.frozen = _frozenProbes >= frozenAfterProbes;
    // Few bytes mean a still screen only when the encoder could have sent many: under a low rate
    // estimate a busy screen sends few bytes too, and must not lose its frame rate for it.
    const qint64 allowedBytes = qint64(_rate.targetBps()) * watchInterval.count() / 8000;
    result.quiet = !result.frozen && frameDelta >= 1 && byteDelta >= 0 &&
                   byteDelta < std::min(quietBytesBelow, allowedBytes / 4);
    // The estimator has the receiver's view: loss that lasts, or a rate the lower preset would
    // fit better (for a couple of ticks, so one dip is not a resolution change).
    const ShareQuality current = _session.currentQuality();
    const QString lowerId = current.id == QLatin1String("high")  ? QStringLiteral("mid")
                            : current.id == QLatin1String("mid") ? QStringLiteral("low")
                                                                 : QString();
    const bool estimateLow =
        !lowerId.isEmpty() && _rate.targetBps() < presetForId(lowerId).bitrate * lowEstimateShare;
    _lowEstimates = estimateLow ? _lowEstimates + 1 : 0;
    _lossyProbes = _rate.sustainedLoss() ? _lossyProbes + 1 : 0;
    // The path's own round trip: the smallest the receiver's reports closed lately, not one
    // swollen by a queue (the estimator answers those), which stepped a path that carried the
    // preset down on the first burst.
    const std::optional<double> pathRtt =
        _rate.baseRttMs() ? std::optional<double>(*_rate.baseRttMs() / 1000) : rtt;
    result.bad = (pathRtt && *pathRtt >= badRoundTripSeconds) || result.frozen ||
                 _lossyProbes >= lossProbes || _lowEstimates >= lowEstimateProbes;
  } catch (const std::exception& e) {
    qDebug().noquote() << "[health] outbound probe failed:" << e.what();
    result = ProbeResult{};
  }
  co_return result;
}

// Ticks keep coming while a step is awaiting, so _adapting turns away a second step that would
// work on the same counters. Exceptions are caught here so that the flag is cleared again.
Task<> LinkHealth::_adaptationStep() {
  if (!alive() || _adapting || !_session.peerConnection()) co_return;
  _adapting = true;
  try {
    co_await _adapt();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[health] adaptation step failed:" << e.what();
  }
  _adapting = false;
}

Task<> LinkHealth::_adapt() {
  const QString mode = co_await _detectMode(_session.mode());
  if (!alive()) co_return;
  _session.setMode(mode);
  const ProbeResult probe = co_await _outboundProbe();
  if (!alive()) co_return;

  if (probe.frozen) {
    ++_unhealthyProbes;
    co_await _recoverVideo(_unhealthyProbes >= hardAfterUnhealthyProbes);
    co_return;
  }
  _unhealthyProbes = 0;

  const ShareQuality current = _session.currentQuality();
  if (_session.mode() == QLatin1String("relay")) {
    // A relay carries every byte twice and is usually metered: stay on its preset while it lasts.
    if (current.id != QLatin1String("relay")) {
      ShareQuality relay = presetForId(QStringLiteral("relay"));
      co_await _session.qualityProfileStep(std::move(relay), false);
    }
    co_return;
  }

  if (probe.quiet) {
    ++_quietProbes;
    if (!_share.quietMode() && _quietProbes >= quietModeAtProbe) {
      _share.setQuietMode(true);
      co_await _share.applySenderEncoding(current);
      if (!alive()) co_return;
    }
  } else {
    _quietProbes = 0;
    if (_share.quietMode()) {
      _share.setQuietMode(false);
      co_await _share.applySenderEncoding(current);
      if (!alive()) co_return;
    }
  }

  const qint64 now = _session.clock().monotonicMs();
  const bool allowed = !_lastStepDownMs || now - *_lastStepDownMs > stepDownHold.count();
  if (!allowed) co_return;

  if (probe.bad) {
    QString next;
    if (current.id == QLatin1String("high"))
      next = QStringLiteral("mid");
    else if (current.id == QLatin1String("mid"))
      next = QStringLiteral("low");
    if (next.isEmpty()) co_return;
    if (_lastStepUpMs && now - *_lastStepUpMs < stepUpTrial.count())
      _stepUpHoldMs = std::min(_stepUpHoldMs * 2, qint64(longestStepUpHold.count()));
    else
      _stepUpHoldMs = stepUpHold.count();
    _lastStepDownMs = now;
    _lowEstimates = 0;
    _lossyProbes = 0;
    ShareQuality lower = presetForId(next);
    co_await _session.qualityProfileStep(std::move(lower), false);
    if (!alive()) co_return;
    _session.publishStatus({status_code::qualityAdapt, next});
    co_return;
  }

  const ShareQuality base = _session.baseQuality();
  // Up only when the path carries all of the current preset's bitrate (as far as the receiver's
  // reports tell; a peer that sends none is stepped on the round trip alone).
  const bool roomAbove = !_rate.heardReports() || _rate.targetBps() >= _rate.ceilingBps() * 95 / 100;
  const bool heldLongEnough = !_lastStepDownMs || now - *_lastStepDownMs >= _stepUpHoldMs;
  if (roomAbove && heldLongEnough && qualityRank(current.id) < qualityRank(base.id) &&
      _session.mode() == QLatin1String("p2p")) {
    const QString next = stepTowardBase(current.id, base.id);
    if (next == current.id) co_return;
    _lastStepUpMs = now;
    ShareQuality higher = presetForId(next);
    // The estimate was the old ceiling, so no limit was applied; the higher preset starts from
    // it, not from its own bitrate.
    _appliedLimit = _rate.targetBps();
    _share.setBitrateLimit(_appliedLimit);
    co_await _session.qualityProfileStep(std::move(higher), false);
    if (!alive()) co_return;
    _session.publishStatus({status_code::qualityAdapt, next});
  }
}

Task<> LinkHealth::_recoverVideo(bool hard) {
  if (!alive() || !_session.peerConnection() || _recovering) co_return;
  if (!hard && _frozenProbes == 0) co_return;
  // A soft request is upgraded when earlier soft recoveries have already failed often enough.
  const bool escalated = hard || _softRecoveries >= hardAfterFailedSoftRecoveries;
  const Ms interval = escalated ? hardRecoveryInterval : softRecoveryInterval;
  const qint64 now = _session.clock().monotonicMs();
  if (_lastRecoveryMs && now - *_lastRecoveryMs < interval.count()) co_return;

  _recovering = true;
  // Noted before the attempt, so a failed recovery also has to wait out the interval. Soft and
  // hard attempts share this time but are checked against different intervals.
  _lastRecoveryMs = now;
  qDebug().noquote() << "[health] video recovery," << (escalated ? "hard" : "soft");
  _session.publishStatus({escalated ? status_code::videoRecoverHard : status_code::videoRecover, {}});
  try {
    co_await _recover(escalated);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[health] video recovery failed:" << e.what();
    if (alive()) _session.publishStatus({status_code::videoRecoverFailed, {}});
  }
  _recovering = false;
}

// Tries the soft kick first unless escalated. A success clears the streaks; a failure ends the
// call until the failure count reaches the limit, when the same call goes on to restart the share.
Task<> LinkHealth::_recover(bool escalated) {
  if (!escalated) {
    const bool kicked = co_await _softKick();
    if (!alive()) co_return;
    if (kicked) {
      _softRecoveries = 0;
      _frozenProbes = 0;
      co_return;
    }
    ++_softRecoveries;
    if (_softRecoveries < hardAfterFailedSoftRecoveries) co_return;
    // _recoverVideo announced this attempt as soft, so the change to hard is published here.
    _session.publishStatus({status_code::videoRecoverHard, {}});
  }
  const ShareQuality quality = _session.currentQuality();
  co_await _share.restartScreenShare(quality, std::nullopt, false);
  if (!alive()) co_return;
  _softRecoveries = 0;
  _unhealthyProbes = 0;
  _frozenProbes = 0;
  // A restarted share may count from zero again. With an old value of 900 and a new one of 10, the
  // negative delta would be taken for a frozen probe.
  _prevFramesEncoded.reset();
  _prevBytesSent.reset();
  _share.forgetAppliedEncoding();
  // The quality is read again because it may have changed while the restart was awaited.
  co_await _share.applySenderEncoding(_session.currentQuality());
}

// Returns true only when the source was put back and the encoding reapplied. Exceptions become
// false, so _recover counts them as failed soft recoveries.
Task<bool> LinkHealth::_softKick() {
  try {
    rtc::PeerConnection* pc = _session.peerConnection();
    if (!pc) co_return false;
    rtc::VideoSender* sender = nullptr;
    // Takes the first sender that has a video source at the moment; senders without a source are
    // passed over.
    for (rtc::VideoSender* s : pc->senders()) {
      if (s->source() && s->source()->kind() == QLatin1String("video")) {
        sender = s;
        break;
      }
    }
    if (!sender) co_return false;
    // Taking the track away and giving it back makes the encoder start over from a key frame,
    // which frees a pipeline that stopped producing without tearing down the capture.
    rtc::FrameSource* track = sender->source();
    co_await sender->replaceSource(nullptr);
    co_await sleepFor(softKickPause, _session.clock());
    if (!alive()) co_return false;
    co_await sender->replaceSource(track);
    if (!alive()) co_return false;
    _share.forgetAppliedEncoding();
    co_await _share.applySenderEncoding(_session.currentQuality());
    co_return true;
  } catch (const std::exception& e) {
    qDebug().noquote() << "[health] soft kick failed:" << e.what();
  }
  co_return false;
}

void LinkHealth::publishStats(std::optional<int> height, std::optional<double> rttSeconds,
                              std::optional<int> width, std::optional<qint64> frameDelta) {
  if (!alive()) return;
  const qint64 now = _session.clock().monotonicMs();
  // The first call has no earlier time, so it yields no frame rate. Later, 30 frames over 2000 ms
  // give 15 per second; a gap no longer than the minimum window gives none, as so short a span
  // would distort the figure.
  const qint64 sinceMs = _lastStatsMs ? now - *_lastStatsMs : 0;
  _lastStatsMs = now;
  std::optional<double> fps;
  if (sinceMs > frameRateMinWindow.count() && frameDelta && *frameDelta >= 0)
    fps = double(*frameDelta) / (double(sinceMs) / 1000.0);
  MediaLinkStats stats;
  if (rttSeconds) stats.rttMs = int(std::lround(*rttSeconds * 1000));
  if (_session.role() == WebrtcRole::viewer)
    stats.inFps = fps;
  else
    stats.outFps = fps;
  stats.width = width;
  stats.height = height;
  _session.publishStats(stats);
}

}  // namespace halvoren
