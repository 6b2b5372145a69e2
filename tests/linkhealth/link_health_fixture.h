#pragma once

#include "support/fake_peer_connection.h"

#include "core/async/manual_clock.h"
#include "rtc/frame_source.h"
#include "rtc/peer_connection.h"
#include "services/session/link_health.h"
#include "services/session/media_link_stats.h"
#include "services/session/session_companions.h"
#include "services/session/session_context.h"
#include "services/session/session_status.h"
#include "services/session/share_quality.h"

#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace halvoren::test {

// The screen share as link health drives it: what it was told, in order.
class RecordingShare : public ScreenShareHook {
 public:
  Task<> applySenderEncoding(ShareQuality quality) override {
    applied << quality.id + (_quiet ? QStringLiteral("/quiet") : QString());
    co_return;
  }
  void forgetAppliedEncoding() override { ++forgets; }
  Task<> restartScreenShare(std::optional<ShareQuality> quality, std::optional<QString>, bool) override {
    restarts << (quality ? quality->id : QString());
    co_return;
  }
  void setQuietMode(bool quiet) override { _quiet = quiet; }
  void setBitrateLimit(std::optional<int> bps) override { limits.push_back(bps); }
  bool quietMode() const override { return _quiet; }

  QStringList applied;
  QStringList restarts;
  std::vector<std::optional<int>> limits;
  int forgets = 0;

 private:
  bool _quiet = false;
};

// A session seen through the context link health works with, on a scripted peer connection and
// a manual clock. Statuses are recorded with the second they were published at.
class HealthSession : public SessionContext {
 public:
  explicit HealthSession(WebrtcRole role) : _role(role) {}

  WebrtcRole role() const override { return _role; }
  QString sessionId() const override { return QStringLiteral("s1"); }
  bool isDisposed() const override { return disposed; }
  Clock& clock() const override { return manualClock; }
  rtc::PeerConnection* peerConnection() const override { return pc.get(); }
  // There is no input handler and there are no data channels; outgoing messages are caught in
  // sendOnInputPath and sendOnTransferPath instead.
  HostInput* hostInput() const override { return nullptr; }
  ShareQuality currentQuality() const override { return current; }
  void setCurrentQuality(const ShareQuality& q) override { current = q; }
  ShareQuality baseQuality() const override { return base; }
  void setBaseQuality(const ShareQuality& q) override { base = q; }
  std::optional<QString> preferredSourceId() const override { return std::nullopt; }
  QString mode() const override { return _mode; }
  void setMode(const QString& mode) override { _mode = mode; }
  bool iceEverConnected() const override { return true; }
  void publishStatus(const SessionStatus& status) override {
    // Integer division drops the part of a second: 2999 ms is recorded as 2.
    statuses.emplace_back(manualClock.monotonicMs() / 1000, status.text());
  }
  void publishFileEvent(const FileXferEvent&) override {}
  void publishSourceSwitch(const SourceSwitchEvent&) override {}
  void publishStats(const MediaLinkStats& s) override { stats.push_back(s); }
  void sendOnInputPath(const QJsonObject& m) override { inputSent << m; }
  void sendOnTransferPath(const QJsonObject& m) override { transferSent << m; }
  rtc::DataChannel* inputChannel() const override { return nullptr; }
  rtc::DataChannel* transferChannel() const override { return nullptr; }
  bool isSendable(const rtc::DataChannel*) const override { return true; }
  Task<> createAndSendOffer() override { co_return; }
  Task<> qualityProfileStep(ShareQuality quality, bool restartCapture) override {
    // Set before the encoding is applied, so code reached from there already sees the new quality.
    // restartCapture only adds "+restart" to the entry; share.restarts stays unchanged.
    current = quality;
    profileSteps << quality.id + (restartCapture ? QStringLiteral("+restart") : QString());
    co_await share.applySenderEncoding(quality);
  }

  // Seconds on the manual clock, firing the watch ticks on the way.
  void runTo(int seconds) { manualClock.advance(Ms(seconds * 1000 - manualClock.monotonicMs())); }

  WebrtcRole _role;
  QString _mode = QStringLiteral("unknown");
  bool disposed = false;
  // Mutable because clock() is const but hands out a Clock that can be changed. runTo takes a
  // point in time, not a duration: at 2000 ms, runTo(12) advances by 10000 ms.
  mutable ManualClock manualClock;
  std::unique_ptr<FakePeerConnection> pc = std::make_unique<FakePeerConnection>(rtc::RtcConfiguration{});
  // Tests also pass this object to LinkHealth as its share, so applied holds direct calls and
  // those made through qualityProfileStep in one order.
  RecordingShare share;
  // Both start equal; a test that begins at another preset sets both, since the base is kept apart
  // from the current quality.
  ShareQuality current = presetForId(QStringLiteral("high"));
  ShareQuality base = presetForId(QStringLiteral("high"));
  std::vector<std::pair<qint64, QString>> statuses;
  std::vector<MediaLinkStats> stats;
  // Kept apart from transferSent so a test can tell that a message went out on both paths.
  QList<QJsonObject> inputSent;
  QList<QJsonObject> transferSent;
  QStringList profileSteps;
};

// Report builders with the standard field names.
inline QVariantMap report(std::initializer_list<std::pair<QString, QVariant>> fields) {
  return QVariantMap(fields);
}

inline QVariantMap selectedPair(const QString& localId, double rttSeconds) {
  // The pair names its candidate by id only, so the report needs a localCandidate with the same id
  // for its type to be found. The round trip is in seconds: 0.0423 is published as 42 ms.
  return report({{"type", "candidate-pair"},
                 {"id", "CP1"},
                 {"selected", true},
                 {"localCandidateId", localId},
                 {"currentRoundTripTime", rttSeconds}});
}

inline QVariantMap localCandidate(const QString& id, const QString& candidateType) {
  return report({{"type", "local-candidate"}, {"id", id}, {"candidateType", candidateType}});
}

inline QVariantMap outboundVideo(qint64 framesEncoded, qint64 bytesSent) {
  // Frames and bytes are running totals, not amounts per tick. A busy encoder needs growing
  // values, such as 60 more frames per 2 s tick; repeating the same total plays a frozen one.
  return report({{"type", "outbound-rtp"},
                 {"kind", "video"},
                 {"framesEncoded", framesEncoded},
                 {"bytesSent", bytesSent},
                 {"frameWidth", 1920},
                 {"frameHeight", 1080}});
}

inline QVariantMap inboundVideo(qint64 framesDecoded, qint64 bytesReceived) {
  // Totals again: 60 more decoded frames over 2 s give 30 fps, and an unchanged total gives 0. The
  // frame size differs from the outbound one, so a label shows which report it came from.
  return report({{"type", "inbound-rtp"},
                 {"kind", "video"},
                 {"framesDecoded", framesDecoded},
                 {"bytesReceived", bytesReceived},
                 {"frameWidth", 1280},
                 {"frameHeight", 720}});
}

}  // namespace halvoren::test
