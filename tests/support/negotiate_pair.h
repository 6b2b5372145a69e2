#pragma once

#include "core/async/task.h"
#include "rtc/peer_connection.h"

#include <functional>

namespace halvoren::rtc {

// One offer/answer exchange between two connections in the same process, with no signalling
// channel in between: for tests and benchmarks that pair two local peers. rewriteOffer, when
// given, changes the offer on its way (to play a peer that offers less).
Task<void> negotiatePair(PeerConnection* offerer, PeerConnection* answerer,
                         std::function<QString(const QString&)> rewriteOffer = {});

}  // namespace halvoren::rtc
