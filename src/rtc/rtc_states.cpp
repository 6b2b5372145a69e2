/*
 * Maps the ICE connection, ICE gathering, signalling and data channel enums to the spellings of
 * the WebRTC standard, with one overload per enum so that the argument type picks the table. The
 * mapping runs one way: nothing here parses a name back. Because Closed exists in three of the
 * enums, the text alone does not tell which kind of state it came from.
 */
#include "rtc/rtc_states.h"

namespace halvoren::rtc {

QString stateName(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::New:
      return QStringLiteral("new");
    case IceConnectionState::Checking:
      return QStringLiteral("checking");
    case IceConnectionState::Connected:
      return QStringLiteral("connected");
    case IceConnectionState::Completed:
      return QStringLiteral("completed");
    case IceConnectionState::Failed:
      return QStringLiteral("failed");
    case IceConnectionState::Disconnected:
      return QStringLiteral("disconnected");
    case IceConnectionState::Closed:
      return QStringLiteral("closed");
  }
  // Reached when state holds a value outside the enumerators, such as one made by a cast; the
  // caller then gets a null string. Leaving out a default label lets compilers that check switches
  // warn when a new enumerator has no case.
  return {};
}

QString stateName(IceGatheringState state) {
  switch (state) {
    case IceGatheringState::New:
      return QStringLiteral("new");
    case IceGatheringState::Gathering:
      return QStringLiteral("gathering");
    case IceGatheringState::Complete:
      return QStringLiteral("complete");
  }
  return {};
}

QString stateName(SignalingState state) {
  switch (state) {
    case SignalingState::Stable:
      return QStringLiteral("stable");
    case SignalingState::HaveLocalOffer:
      return QStringLiteral("have-local-offer");
    case SignalingState::HaveRemoteOffer:
      return QStringLiteral("have-remote-offer");
    case SignalingState::HaveLocalPranswer:
      return QStringLiteral("have-local-pranswer");
    case SignalingState::HaveRemotePranswer:
      return QStringLiteral("have-remote-pranswer");
    case SignalingState::Closed:
      return QStringLiteral("closed");
  }
  return {};
}

QString stateName(DataChannelState state) {
  switch (state) {
    case DataChannelState::Connecting:
      return QStringLiteral("connecting");
    case DataChannelState::Open:
      return QStringLiteral("open");
    case DataChannelState::Closing:
      return QStringLiteral("closing");
    case DataChannelState::Closed:
      return QStringLiteral("closed");
  }
  return {};
}

}  // namespace halvoren::rtc
