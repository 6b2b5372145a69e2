#pragma once

#include "core/app_config.h"

namespace halvoren {

class CommandLine;
class PluginRegistry;

// `halvoren --agent`: the host alone, without a window. Signs in on the first run (see
// CommandSignIn), goes online, prints the identity and every status change, serves sessions
// until SIGTERM/SIGINT, then hangs up and goes offline. Needs a QCoreApplication whose loop is
// not running yet; returns the process exit code.
int runAgentMode(const AppConfig& config, PluginRegistry& plugins, const CommandLine& command);

}  // namespace halvoren
