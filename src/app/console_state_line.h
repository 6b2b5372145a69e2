#pragma once

#include "services/host/agent_host_state.h"
#include "services/viewer/viewer_connection.h"

#include <QString>

namespace halvoren {

// The command-line modes' status for programs (tests, scripts): with HALVOREN_STATE_LINES=1 in
// the environment, each status line a person reads is followed by one of the form
// "state=<phase> code=<code>", then " key=value" pairs for what the state carries. The names are
// the engine's own and do not change with the wording; values hold no spaces.
//   --agent:         state=reconnecting code=reconnect_in seconds=4
//   --view / --lan:  [view] state=rejected code=bad_device_password
class ConsoleStateLine {
 public:
  static bool enabled();

  static QString forHost(const AgentHostState& state);
  static QString forViewer(const ViewerConnectionView& view);

  static QString name(AgentHostPhase phase);
  static QString name(AgentHostLine line);
  static QString name(ViewerPhase phase);
};

}  // namespace halvoren
