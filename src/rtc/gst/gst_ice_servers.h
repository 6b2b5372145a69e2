#pragma once

#include "rtc/rtc_types.h"

namespace halvoren::rtc {

// webrtcbin's forms of the ICE servers: one "stun://host:port" (it keeps only one) and any
// number of "turn(s)://user:pass@host:port?transport=..." with user and password
// percent-escaped. A TURN URL without credentials cannot be expressed and is skipped.
// The one STUN server is the first STUN URL not in builtInStun (the one the cloud handed out),
// else the first built-in one.
struct GstIceServers {
  QString stunServer;
  QStringList turnServers;
};

GstIceServers toGstIceServers(const QList<RtcIceServer>& servers, const QStringList& builtInStun = {});

}  // namespace halvoren::rtc
