#pragma once

#include "rtc/rtc_types.h"

#include <gst/gst.h>

#include <optional>

namespace halvoren::rtc {

// Frames counted by our own probes; webrtcbin reports none of these.
struct VideoFrameCounters {
  qint64 frames = 0;
  qint64 keyFrames = 0;
  int width = 0;  // 0 before the first frame
  int height = 0;
};

// A dashed webrtcbin field name in the standard spelling: "bytes-sent" → "bytesSent".
QString standardStatsName(const char* dashed);

// One map per entry of webrtcbin's get-stats reply, fields renamed by standardStatsName and
// enums given as their nicks ("outbound-rtp", "relay").
QList<QVariantMap> statsFromStructure(const GstStructure* reply);

// Brings webrtcbin's report to what readers of the standard statistics expect:
// - candidate entries are typed by the selected pair's ids (the entries' own type is swapped
//   in this version);
// - the pair, the only one reported, is marked selected, nominated and succeeded, carries the
//   remote-inbound round-trip time as currentRoundTripTime and both candidate types;
// - outbound video gets framesEncoded/keyFramesEncoded and the frame size from `sent`,
//   inbound video framesDecoded and the frame size from `received`; an entry is added when RTCP
//   has not produced one yet, so the counters exist from the first frame.
void completeStats(RtcStatsReport& report, const std::optional<VideoFrameCounters>& sent,
                   const std::optional<VideoFrameCounters>& received);

// Puts back what webrtcbin left out of its report on the video we send. webrtcbin finds a
// stream's entries through the ssrc in its sink pad's caps and its transceivers, and in long
// sessions it sometimes reports a stream without the receiver's report on it, or not at all
// (the rate estimator then heard nothing, or saw its counters jump back). sessionStats is the
// RTP session's own "stats" structure, whose source entries always carry our streams' counters
// (octets-sent, packets-sent) and the report blocks that came in (rb-packetslost,
// rb-fractionlost, rb-round-trip). For each of our sending streams, by ssrc: an outbound-rtp
// video entry (bytesSent, packetsSent) when the report has none, and a remote-inbound-rtp video
// entry (packetsLost, fractionLost, roundTripTime in seconds) when it has none and a report
// came.
void addMissingSenderStreams(RtcStatsReport& report, const GstStructure* sessionStats);

}  // namespace halvoren::rtc
