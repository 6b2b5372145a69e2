#pragma once

namespace halvoren {

class PluginRegistry;

// The App library's entry: everything after the native runner has registered its backends.
int runApp(int argc, char** argv, PluginRegistry& plugins);

}  // namespace halvoren
