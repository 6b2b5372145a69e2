#pragma once

#include "rtc/rtc_states.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace halvoren::rtc {

// webrtcbin's state enums to ours; the only place their values are read.
IceConnectionState fromGst(GstWebRTCICEConnectionState state);
IceGatheringState fromGst(GstWebRTCICEGatheringState state);
SignalingState fromGst(GstWebRTCSignalingState state);

}  // namespace halvoren::rtc
