#pragma once

#include "core/async/task.h"
#include "rtc/peer_connection.h"

namespace halvoren::rtc {

// One offer/answer exchange between two connections in the same process, with no signalling
// channel in between: for tests and benchmarks that pair two local peers.
Task<void> negotiatePair(PeerConnection* offerer, PeerConnection* answerer);

}  // namespace halvoren::rtc
