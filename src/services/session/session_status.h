#pragma once

#include <QMetaType>
#include <QString>

namespace halvoren {

// The codes a session publishes about itself. Owners react to the code and show the wording of
// SessionLabels for text(); the texts are the ones the rest of the system has always used, so a
// log or a stored status reads the same.
namespace status_code {

// detail: the ICE connection state name.
inline const QString ice = QStringLiteral("ice");
inline const QString remoteTrack = QStringLiteral("remote_track");
// detail: the error text of the refused description.
inline const QString signalOfferIgnored = QStringLiteral("signal_offer_ignored");
inline const QString signalAnswerIgnored = QStringLiteral("signal_answer_ignored");
inline const QString screenCaptureDenied = QStringLiteral("screen_capture_denied");
inline const QString screenSharing = QStringLiteral("screen_sharing");
inline const QString sourceSwitched = QStringLiteral("source_switched");
inline const QString sourceSwitchFailed = QStringLiteral("source_switch_failed");
// detail: the preset id the host moved to.
inline const QString qualityAdapt = QStringLiteral("quality_adapt");
inline const QString videoStalled = QStringLiteral("video_stalled");
inline const QString videoRecover = QStringLiteral("video_recover");
inline const QString videoRecoverHard = QStringLiteral("video_recover_hard");
inline const QString videoRecoverFailed = QStringLiteral("video_recover_failed");

}  // namespace status_code

// One status of a session: a code from status_code and, for the codes that carry one, its detail.
struct SessionStatus {
  QString code;
  QString detail;

  static SessionStatus iceState(const QString& state) { return {status_code::ice, state}; }

  // The single-text form ("ice:failed", "quality_adapt:mid", "screen_sharing") that the wording
  // helpers take.
  QString text() const;
  // An ICE status whose state means the connection is gone (failed or closed, in any spelling).
  bool endsSession() const;

  bool operator==(const SessionStatus&) const = default;
};

}  // namespace halvoren

Q_DECLARE_METATYPE(halvoren::SessionStatus)
