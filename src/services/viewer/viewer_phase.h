#pragma once

namespace halvoren {

// Where a viewer tab's connection is. The screens word each phase; logic reads the phase.
enum class ViewerPhase {
  // Opening the signalling connection (the first attempt).
  connecting,
  // Signalling is up; the session is being started or the host asked.
  reaching,
  // The host took the session; the peer link is being set up.
  negotiating,
  connected,
  // A new attempt after a failure, before it reaches the host.
  reconnecting,
  // The start itself failed (the cloud refused or could not be reached).
  startFailed,
  // The host or the service refused the session (a wrong password among others).
  rejected,
  // The peer link broke or could not be set up.
  linkFailed,
  // The other side or the service ended the session.
  ended,
  // The signalling connection went away before the session was up.
  networkLost,
};

// A phase after which only a new attempt brings the tab back.
constexpr bool isOver(ViewerPhase phase) {
  return phase == ViewerPhase::startFailed || phase == ViewerPhase::rejected ||
         phase == ViewerPhase::linkFailed || phase == ViewerPhase::ended || phase == ViewerPhase::networkLost;
}

// A phase in which a session.accepted (repeated for a second viewer_ready) may still move the tab
// on to negotiating; later phases never go back.
constexpr bool acceptsAccepted(ViewerPhase phase) {
  return phase == ViewerPhase::connecting || phase == ViewerPhase::reaching ||
         phase == ViewerPhase::reconnecting;
}

}  // namespace halvoren
