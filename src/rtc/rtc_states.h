#pragma once

#include <QString>

namespace halvoren::rtc {

// The states a WebRTC stack reports, as values. Each stack converts its own representation at
// its edge; callers compare values and only turn them into the standard names (stateName) for
// status texts and logs.

enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };

enum class IceGatheringState { New, Gathering, Complete };

enum class SignalingState {
  Stable,
  HaveLocalOffer,
  HaveRemoteOffer,
  HaveLocalPranswer,
  HaveRemotePranswer,
  Closed
};

enum class DataChannelState { Connecting, Open, Closing, Closed };

// The standard spellings: "new", "checking", "connected", "completed", "failed",
// "disconnected", "closed"; "new", "gathering", "complete"; "stable", "have-local-offer",
// "have-remote-offer", "have-local-pranswer", "have-remote-pranswer", "closed"; "connecting",
// "open", "closing", "closed".
QString stateName(IceConnectionState state);
QString stateName(IceGatheringState state);
QString stateName(SignalingState state);
QString stateName(DataChannelState state);

// ICE has a usable path ("connected" or "completed").
inline bool isConnected(IceConnectionState state) {
  return state == IceConnectionState::Connected || state == IceConnectionState::Completed;
}

}  // namespace halvoren::rtc
