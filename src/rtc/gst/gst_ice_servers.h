#pragma once

#include "rtc/rtc_types.h"

namespace halvoren::rtc {

// webrtcbin's forms of the ICE servers: one "stun://host:port" (it keeps only one) and any
// number of "turn(s)://user:pass@host:port?transport=..." with user and password
// percent-escaped. A TURN URL without credentials cannot be expressed and is skipped.
struct GstIceServers {
  QString stunServer;
  QStringList turnServers;
};

GstIceServers toGstIceServers(const QList<RtcIceServer>& servers);

}  // namespace halvoren::rtc
