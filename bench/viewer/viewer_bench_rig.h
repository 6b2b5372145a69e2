#pragma once

// What both viewer benchmarks stand on: the real host rig of the viewer tests (a private X
// server, a local cloud, a real agent host on loopback) and the figures they print.
#include "agent_host_rig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace halvoren::bench {

inline bool startRig(test::AgentHostRig& rig) {
  if (rig.start(QStringLiteral("bench@example.com"))) return true;
  std::fprintf(stderr, "rig did not start: %s\n", qPrintable(rig.error));
  return false;
}

inline std::unique_ptr<ViewerConnection> openViewer(test::AgentHostRig& rig) {
  ViewerConnectionInputs inputs;
  inputs.deviceCode = rig.deviceCode();
  inputs.password = rig.devicePassword();
  return rig.openViewer(inputs);
}

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
  return values[index];
}

inline double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace halvoren::bench
