#pragma once

#include <QString>

namespace halvoren {

// Moves the H.264 payload types to the front of every video media line, keeping the relative
// order within both groups. An SDP without an H.264 rtpmap comes back unchanged.
QString preferH264Sdp(const QString& sdp);

}  // namespace halvoren
