#pragma once

namespace halvoren {
class PluginRegistry;
}

namespace halvoren::ui {

// The windowed application: toolkit, version, container, the main window, launch at login when
// the user stored it, the tray, then the root screen; runs the loop until the graceful quit.
int runDesktopApp(int& argc, char** argv, PluginRegistry& plugins);

}  // namespace halvoren::ui
