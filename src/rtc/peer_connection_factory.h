#pragma once

#include "rtc/peer_connection.h"

#include <memory>

namespace halvoren::rtc {

class PeerConnectionFactory {
 public:
  virtual ~PeerConnectionFactory() = default;
  // Throws RtcError when the stack cannot build a connection.
  virtual std::unique_ptr<PeerConnection> create(const RtcConfiguration& configuration) = 0;
};

}  // namespace halvoren::rtc
