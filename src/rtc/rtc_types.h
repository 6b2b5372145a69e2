#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <stdexcept>
#include <string>

namespace halvoren::rtc {

// A failure reported by the WebRTC stack (a description it refused, a channel it could not
// create, an operation on a closed connection). what() is the stack's own text.
struct RtcError : std::runtime_error {
  using std::runtime_error::runtime_error;
  explicit RtcError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

struct RtcIceServer {
  QStringList urls;
  QString username;
  QString credential;
};

// The peer-connection configuration with the standard key names. Every key is accepted; the
// GStreamer implementation honours iceServers (first STUN URL, every TURN URL with
// credentials), iceTransportPolicy ("all"/"relay") and bundlePolicy. rtcpMuxPolicy is always
// "require" there, sdpSemantics always "unified-plan" and iceCandidatePoolSize is ignored (no
// pre-gathering).
struct RtcConfiguration {
  QList<RtcIceServer> iceServers;
  QString iceTransportPolicy = QStringLiteral("all");
  QString bundlePolicy = QStringLiteral("max-bundle");
  QString rtcpMuxPolicy = QStringLiteral("require");
  int iceCandidatePoolSize = 0;
  QString sdpSemantics = QStringLiteral("unified-plan");
  // STUN URLs the application put into iceServers by itself (public fall-backs), as opposed to
  // those a server handed out. A stack that can use only one STUN server takes the first other
  // one before any of these. Map key "builtInStunUrls".
  QStringList builtInStunUrls;

  // Builds the configuration from the map form ("iceServers" as a list of maps with "urls" as
  // text or list, "username", "credential"; the other keys by their standard names).
  static RtcConfiguration fromMap(const QVariantMap& map);
};

// type is "offer", "answer", "pranswer" or "rollback".
struct SessionDescription {
  QString type;
  QString sdp;
};

// sdpMLineIndex is -1 when unknown; sdpMid is empty when unknown.
struct IceCandidate {
  QString candidate;
  QString sdpMid;
  int sdpMLineIndex = -1;
};

struct OfferOptions {
  bool offerToReceiveVideo = false;
  bool offerToReceiveAudio = false;
};

// maxPacketLifeTimeMs and maxRetransmits are -1 when unset (a reliable channel).
struct DataChannelInit {
  int id = -1;
  bool negotiated = false;
  bool ordered = true;
  int maxPacketLifeTimeMs = -1;
  int maxRetransmits = -1;
  QString protocol;
};

// One codec of RTCRtpSender.getCapabilities(kind).codecs.
struct RtcCodecCapability {
  QString mimeType;  // "video/H264"
  int clockRate = 90000;
  QString sdpFmtpLine;
};

struct RtcEncodingParameters {
  bool active = true;
  std::optional<int> maxBitrateBps;
  std::optional<double> maxFramerate;
  std::optional<double> scaleResolutionDownBy;
  int numTemporalLayers = 1;
  QString priority = QStringLiteral("low");  // "very-low", "low", "medium", "high"
};

struct RtcSendParameters {
  QList<RtcEncodingParameters> encodings;
  QString degradationPreference = QStringLiteral("balanced");  // or "maintain-framerate", ...
};

// The result of getStats(): one map per stats object, keyed by the standard field names
// ("id", "type", "timestamp", "framesEncoded", "framesDecoded", "frameWidth", "frameHeight",
// "bytesSent", "bytesReceived", "packetsLost", "currentRoundTripTime", "candidateType",
// "selected", "localCandidateId", "remoteCandidateId", "state", "nominated", ...).
// Types: "outbound-rtp", "inbound-rtp", "remote-inbound-rtp", "candidate-pair",
// "local-candidate", "remote-candidate", "transport", "data-channel".
struct RtcStatsReport {
  QList<QVariantMap> stats;

  QList<QVariantMap> ofType(const QString& type) const;
  std::optional<QVariantMap> byId(const QString& id) const;
  // The pair the transport uses now (the one with "selected" true), if any.
  std::optional<QVariantMap> selectedCandidatePair() const;
};

}  // namespace halvoren::rtc
