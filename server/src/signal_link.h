#pragma once

#include <QString>

namespace halvoren::cloud {

// WebSocket close codes the relay uses.
namespace close_code {
inline constexpr int normal = 1000;
inline constexpr int goingAway = 1001;
inline constexpr int unsupportedData = 1003;
inline constexpr int superseded = 4000;
inline constexpr int refused = 4401;
}  // namespace close_code

// One signalling connection as the relay sees it; the transport that carries it implements
// this. The relay owns each link from adoption until it closes it.
class SignalLink {
 public:
  virtual ~SignalLink() = default;
  virtual void sendText(const QString& text) = 0;
  // Sends a close frame and lets the connection go. Never calls back into the relay; the
  // link is destroyed right after.
  virtual void close(int code, const QString& reason) = 0;
};

}  // namespace halvoren::cloud
