/*
 * Takes two connections through one offer/answer exchange, awaiting each step before the next.
 */
#include "support/negotiate_pair.h"

namespace halvoren::rtc {

Task<void> negotiatePair(PeerConnection* offerer, PeerConnection* answerer,
                         std::function<QString(const QString&)> rewriteOffer) {
  SessionDescription offer = co_await offerer->createOffer({});
  co_await offerer->setLocalDescription(offer);
  // The offerer has already applied its own text, so only the answerer sees the change.
  if (rewriteOffer) offer.sdp = rewriteOffer(offer.sdp);
  co_await answerer->setRemoteDescription(offer);
  SessionDescription answer = co_await answerer->createAnswer();
  co_await answerer->setLocalDescription(answer);
  co_await offerer->setRemoteDescription(answer);
}

}  // namespace halvoren::rtc
