// What the GStreamer edge turns webrtcbin's reports and enums into: pure functions, no pipeline.
#include "rtc/gst/gst_remote_video.h"
#include "rtc/gst/gst_states.h"
#include "rtc/gst/gst_stats_mapping.h"
#include "rtc/gst/gst_transceiver.h"

#include <gtest/gtest.h>

namespace halvoren::rtc {
namespace {

// One expected field of one entry after the mapping; an invalid value means "absent".
struct Field {
  // The entry itself must exist in the mapped report even when its key is expected to be absent; a
  // missing entry fails the test instead of passing as an absent field.
  const char* entryId;
  const char* key;
  QVariant value;
};

// One run of completeStats: raw entries and two optional counter sets go in, and the entry count
// and selected fields are checked afterwards. Fields not listed in expected go unchecked.
struct StatsCase {
  const char* name;
  QList<QVariantMap> input;
  // An empty optional means there are no counters for that direction. The values are frames, key
  // frames, width and height, so {120, 3, 1280, 720} must come out as framesEncoded 120,
  // keyFramesEncoded 3, frameWidth 1280 and frameHeight 720.
  std::optional<VideoFrameCounters> sent;
  std::optional<VideoFrameCounters> received;
  // Catches entries added or dropped, which the field checks alone can miss. Empty input with both
  // counter sets must yield two created entries.
  int entriesAfter;
  QList<Field> expected;
};

TEST(GstStatsMappingTest, CompletesWebrtcbinReportsToTheStandardFields) {
  // In the first case the pair decides which side a candidate is on: L is reported as
  // remote-candidate, but the pair names it in localCandidateId, so its type becomes
  // local-candidate and its "relay" becomes the pair's localCandidateType. The 0.042 comes from
  // the remote-inbound entry; the second case has no such entry, so the key must stay out.
  const StatsCase cases[] = {
      {"selected pair: swapped candidate types put right, round-trip time and candidate types on the pair",
       {{{"id", "pair"}, {"type", "candidate-pair"}, {"localCandidateId", "L"}, {"remoteCandidateId", "R"}},
        {{"id", "L"}, {"type", "remote-candidate"}, {"candidateType", "relay"}},
        {{"id", "R"}, {"type", "local-candidate"}, {"candidateType", "host"}},
        {{"id", "rin"}, {"type", "remote-inbound-rtp"}, {"roundTripTime", 0.042}}},
       std::nullopt,
       std::nullopt,
       4,
       {{"L", "type", "local-candidate"},
        {"R", "type", "remote-candidate"},
        {"pair", "selected", true},
        {"pair", "nominated", true},
        {"pair", "state", "succeeded"},
        {"pair", "currentRoundTripTime", 0.042},
        {"pair", "localCandidateType", "relay"},
        {"pair", "remoteCandidateType", "host"}}},
      {"no remote-inbound entry: no round-trip time invented",
       {{{"id", "pair"}, {"type", "candidate-pair"}, {"localCandidateId", "L"}, {"remoteCandidateId", "R"}}},
       std::nullopt,
       std::nullopt,
       1,
       {{"pair", "currentRoundTripTime", {}}, {"pair", "selected", true}}},
      {
          "outbound video takes our counters, audio is left alone",
          {{{"id", "ov"}, {"type", "outbound-rtp"}, {"kind", "video"}, {"bytesSent", 9000}},
           {{"id", "oa"}, {"type", "outbound-rtp"}, {"kind", "audio"}}},
          VideoFrameCounters{120, 3, 1280, 720},
          std::nullopt,
          2,
          {{"ov", "framesEncoded", qint64(120)},
           {"ov", "keyFramesEncoded", qint64(3)},
           {"ov", "frameWidth", 1280},
           {"ov", "frameHeight", 720},
           {"ov", "bytesSent", 9000},
           {"oa", "framesEncoded", {}}},
      },
      {"before RTCP: entries carry the counters from the first frame, no size before one is known",
       {},
       VideoFrameCounters{5, 1, 0, 0},
       VideoFrameCounters{4, 0, 640, 360},
       2,
       {{"outbound-video", "type", "outbound-rtp"},
        {"outbound-video", "framesEncoded", qint64(5)},
        {"outbound-video", "frameWidth", {}},
        {"inbound-video", "type", "inbound-rtp"},
        {"inbound-video", "framesDecoded", qint64(4)},
        {"inbound-video", "frameWidth", 640},
        {"inbound-video", "frameHeight", 360}}},
      {"inbound video without a receiver stays as reported",
       {{{"id", "iv"}, {"type", "inbound-rtp"}, {"kind", "video"}, {"bytesReceived", 77}}},
       std::nullopt,
       std::nullopt,
       1,
       {{"iv", "framesDecoded", {}}, {"iv", "bytesReceived", 77}}},
  };
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // completeStats changes the report in place, so each case gets a report built from its own
    // input.
    RtcStatsReport report{c.input};
    completeStats(report, c.sent, c.received);
    EXPECT_EQ(report.stats.size(), c.entriesAfter);
    for (const Field& f : c.expected) {
      SCOPED_TRACE(std::string(f.entryId) + "." + f.key);
      const auto entry = report.byId(QString::fromLatin1(f.entryId));
      // The lines below dereference the optional, so a missing entry has to end the test here,
      // which also skips the remaining cases.
      ASSERT_TRUE(entry.has_value());
      const QString key = QString::fromLatin1(f.key);
      // Presence is checked apart from the value so that an invented zero fails: with counters {5,
      // 1, 0, 0} the outbound entry must have no frameWidth key, not a frameWidth of 0.
      EXPECT_EQ(entry->contains(key), f.value.isValid());
      if (f.value.isValid()) {
        EXPECT_EQ(entry->value(key), f.value);
      }
    }
  }
}

// The RTP session's stats as 1.22 shapes them: one structure per source in "source-stats".
GstStructure* sessionStats(std::initializer_list<GstStructure*> sources) {
  // GLib deprecates GValueArray, but "source-stats" is built with that type here, so the warnings
  // are silenced for this stretch only.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GValueArray* array = g_value_array_new(0);
  for (GstStructure* source : sources) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, GST_TYPE_STRUCTURE);
    // Ownership of the source moves into v without a copy, the append stores a copy in the array,
    // and the unset frees the original. Callers must therefore pass fresh structures and not free
    // or reuse them.
    g_value_take_boxed(&v, source);
    g_value_array_append(array, &v);
    g_value_unset(&v);
  }
  // The structure takes its own copy of the array, which is why the local one can be freed next.
  // The caller owns the returned structure.
  GstStructure* stats = gst_structure_new("application/x-rtp-session-stats", "source-stats",
                                          G_TYPE_VALUE_ARRAY, array, nullptr);
  g_value_array_free(array);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return stats;
}

// The sent counters derive from the ssrc so that mixed-up streams show: 12 gives 12000 octets and
// 12 packets. The report block values are present even when report is false, so only "have-rb"
// tells whether they count.
GstStructure* source(guint ssrc, bool internal, bool sender, bool report, int clockRate = 90000) {
  // The arguments are variadic and read by the type named before them, so their widths must match:
  // without the guint64 casts a 64-bit field would be read from a 32-bit argument.
  return gst_structure_new("application/x-rtp-source-stats", "ssrc", G_TYPE_UINT, ssrc, "internal",
                           G_TYPE_BOOLEAN, internal, "is-sender", G_TYPE_BOOLEAN, sender, "have-rb",
                           G_TYPE_BOOLEAN, report, "clock-rate", G_TYPE_INT, clockRate, "octets-sent",
                           G_TYPE_UINT64, guint64(1000 * ssrc), "packets-sent", G_TYPE_UINT64, guint64(ssrc),
                           "rb-packetslost", G_TYPE_INT, 7, "rb-fractionlost", G_TYPE_UINT, 64u,
                           "rb-round-trip", G_TYPE_UINT, 0x2000u, nullptr);
}

TEST(GstStatsMappingTest, OurStreamsComeFromTheSessionWhereWebrtcbinLeftThemOut) {
  gst_init(nullptr, nullptr);  // the structure and array value types
  // Ours with a report, ours before any report, the peer's own stream (its report blocks are
  // about what it receives from someone else), and a stream of ours on another clock (sound).
  GstStructure* stats = sessionStats({source(11, true, true, true), source(12, true, true, false),
                                      source(13, false, true, true), source(14, true, true, true, 48000)});
  const QVariantMap outbound{{"id", "out"}, {"type", "outbound-rtp"}, {"kind", "video"}, {"ssrc", 11}};
  // Scans the whole list instead of stopping at the first match, so a second entry with the same
  // type and ssrc is reported as a failure.
  auto entry = [](const RtcStatsReport& r, const char* type, qint64 ssrc) -> std::optional<QVariantMap> {
    std::optional<QVariantMap> found;
    for (const QVariantMap& s : r.stats)
      if (s.value("type").toString() == QLatin1String(type) && s.value("ssrc").toLongLong() == ssrc) {
        EXPECT_FALSE(found) << type << " " << ssrc << " twice";
        found = s;
      }
    return found;
  };

  RtcStatsReport missing;
  missing.stats = {outbound};
  addMissingSenderStreams(missing, stats);
  // One entry grows to three: a remote-inbound entry for 11 and an outbound one for 12. Source 13
  // is not internal and 14 runs at 48000 instead of 90000, so neither adds anything.
  EXPECT_EQ(missing.stats.size(), 3);
  const auto added = entry(missing, "remote-inbound-rtp", 11);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->value("kind").toString(), "video");
  EXPECT_EQ(added->value("packetsLost").toInt(), 7);
  // The fraction lost is counted in 256ths: 64 / 256 = 0.25.
  EXPECT_DOUBLE_EQ(added->value("fractionLost").toDouble(), 0.25);
  // The round trip is counted in 1/65536 second: 0x2000 is 8192, and 8192 / 65536 = 0.125 s.
  EXPECT_DOUBLE_EQ(added->value("roundTripTime").toDouble(), 0.125);
  const auto unreported = entry(missing, "outbound-rtp", 12);
  ASSERT_TRUE(unreported) << "a stream webrtcbin does not list at all";
  EXPECT_EQ(unreported->value("bytesSent").toLongLong(), 12000);
  EXPECT_EQ(unreported->value("packetsSent").toLongLong(), 12);
  // Source 12 carries loss and round-trip values too, but without a report block they must not
  // become an entry.
  EXPECT_FALSE(entry(missing, "remote-inbound-rtp", 12));
  EXPECT_EQ(entry(missing, "outbound-rtp", 11)->value("id").toString(), "out") << "webrtcbin's own kept";

  RtcStatsReport present;
  present.stats = {
      outbound,
      {{"id", "rin"}, {"type", "remote-inbound-rtp"}, {"kind", "video"}, {"ssrc", 11}, {"packetsLost", 3}}};
  addMissingSenderStreams(present, stats);
  // The session says 7 lost packets and the existing entry says 3; the existing entry wins. The
  // third entry counted below is again the outbound one for 12.
  EXPECT_EQ(entry(present, "remote-inbound-rtp", 11)->value("packetsLost").toInt(), 3);
  EXPECT_EQ(present.stats.size(), 3);

  RtcStatsReport noSession;
  noSession.stats = {outbound};
  // A null session is valid input and leaves the report as it was.
  addMissingSenderStreams(noSession, nullptr);
  EXPECT_EQ(noSession.stats.size(), 1);
  // The same structure served two calls above, so addMissingSenderStreams only reads it and
  // freeing it stays with the test.
  gst_structure_free(stats);
}

TEST(GstStatsMappingTest, DashedNamesBecomeStandardNames) {
  // A dash or an underscore is dropped and the letter after it becomes upper case; a name with
  // neither passes through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"bytes-sent", "bytesSent"},
      {"round-trip-time", "roundTripTime"},
      {"local-candidate-id", "localCandidateId"},
      {"ssrc", "ssrc"},
      {"fir_count", "firCount"},
  };
  for (const auto& [dashed, standard] : cases) EXPECT_EQ(standardStatsName(dashed), standard) << dashed;
}

TEST(GstEdgeTest, EveryWebrtcbinStateHasItsStandardName) {
  const std::pair<GstWebRTCICEConnectionState, const char*> ice[] = {
      {GST_WEBRTC_ICE_CONNECTION_STATE_NEW, "new"},
      {GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING, "checking"},
      {GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED, "connected"},
      {GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED, "completed"},
      {GST_WEBRTC_ICE_CONNECTION_STATE_FAILED, "failed"},
      {GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED, "disconnected"},
      {GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED, "closed"},
  };
  // fromGst is chosen by the GStreamer enum's type, so each of the three tables exercises a
  // different conversion.
  for (const auto& [gst, name] : ice) EXPECT_EQ(stateName(fromGst(gst)), name);
  const std::pair<GstWebRTCSignalingState, const char*> signaling[] = {
      {GST_WEBRTC_SIGNALING_STATE_STABLE, "stable"},
      {GST_WEBRTC_SIGNALING_STATE_CLOSED, "closed"},
      {GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER, "have-local-offer"},
      {GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER, "have-remote-offer"},
      {GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER, "have-local-pranswer"},
      {GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER, "have-remote-pranswer"},
  };
  for (const auto& [gst, name] : signaling) EXPECT_EQ(stateName(fromGst(gst)), name);
  const std::pair<GstWebRTCICEGatheringState, const char*> gathering[] = {
      {GST_WEBRTC_ICE_GATHERING_STATE_NEW, "new"},
      {GST_WEBRTC_ICE_GATHERING_STATE_GATHERING, "gathering"},
      {GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE, "complete"},
  };
  for (const auto& [gst, name] : gathering) EXPECT_EQ(stateName(fromGst(gst)), name);
  // Consumers read failure from the text: only these two say so.
  for (const auto& [gst, name] : ice)
    EXPECT_EQ(isConnected(fromGst(gst)), QString(name) == "connected" || QString(name) == "completed")
        << name;
}

TEST(GstEdgeTest, TransceiverDirectionsAndCodecPreference) {
  const std::pair<GstWebRTCRTPTransceiverDirection, const char*> directions[] = {
      {GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "sendonly"},
      {GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, "recvonly"},
      {GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "sendrecv"},
      {GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, "inactive"},
      {GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE, "inactive"},
  };
  // NONE has no name of its own and shares "inactive" with INACTIVE.
  for (const auto& [gst, name] : directions) EXPECT_EQ(transceiverDirectionName(gst), name);
  // H.264 counts wherever it stands in the list and however its name is cased: here it is second
  // and in lower case. An empty list expresses no preference.
  EXPECT_TRUE(prefersH264({{"video/VP8", 90000, {}}, {"video/h264", 90000, {}}}));
  EXPECT_FALSE(prefersH264({{"video/VP8", 90000, {}}}));
  EXPECT_FALSE(prefersH264({}));
}

TEST(GstEdgeTest, RemoteTrackStreamComesFromTheRemoteDescription) {
  const QString sdp =
      "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=msid:screen track\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:2\r\na=msid:- track\r\n";
  // The index counts m= sections from zero, including the data channel's. Index 1 gives the first
  // word of its msid, "screen". The fallback covers an msid of "-" (2), a section without msid
  // (0), an index out of range (7 and -1) and an empty description.
  const std::tuple<QString, int, const char*> cases[] = {
      {sdp, 1, "screen"},        {sdp, 2, "remote-stream"},  {sdp, 0, "remote-stream"},
      {sdp, 7, "remote-stream"}, {sdp, -1, "remote-stream"}, {QString(), 0, "remote-stream"},
  };
  for (const auto& [text, mline, stream] : cases) EXPECT_EQ(remoteStreamId(text, mline), stream) << mline;
}

}  // namespace
}  // namespace halvoren::rtc
