/*
 * Takes both connections through offer and answer strictly in sequence, since the answerer needs
 * the remote offer first; both pointers must stay valid until the coroutine ends.
 */
#include "support/negotiate_pair.h"

namespace halvoren::rtc {

Task<void> negotiatePair(PeerConnection* offerer, PeerConnection* answerer) {
  SessionDescription offer = co_await offerer->createOffer({});
  co_await offerer->setLocalDescription(offer);
  co_await answerer->setRemoteDescription(offer);
  SessionDescription answer = co_await answerer->createAnswer();
  co_await answerer->setLocalDescription(answer);
  co_await offerer->setRemoteDescription(answer);
}

}  // namespace halvoren::rtc
