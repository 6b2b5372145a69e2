#pragma once

#include "core/app_config.h"

#include <QStringList>

namespace halvoren {

class PluginRegistry;

// `halvoren --agent`: the host alone, without a window. Signs in on the first run (--email,
// the password from HALVOREN_PASSWORD or standard input), goes online, prints the identity and
// every status change, serves sessions until SIGTERM/SIGINT, then hangs up and goes offline.
// Needs a running QCoreApplication; returns the process exit code.
int runAgentMode(const AppConfig& config, PluginRegistry& plugins, const QStringList& args);

}  // namespace halvoren
