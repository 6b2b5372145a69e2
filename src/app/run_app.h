#pragma once

namespace halvoren {

class CommandLine;
class PluginRegistry;

// The App library's entry: everything after the native runner has read the command line
// (CommandLine::answerAlone() has answered help and mistakes) and registered its backends. The
// viewer modes go to runViewCommand instead.
int runApp(int argc, char** argv, const CommandLine& command, PluginRegistry& plugins);

}  // namespace halvoren
