#pragma once

#include "platform/launch_at_login.h"
#include "ui/app/connect_launch.h"

#include <QString>

#include <optional>

namespace halvoren {
class LocalPrefs;
class PluginRegistry;
}  // namespace halvoren

namespace halvoren::ui {

// The windowed application: toolkit, version, the profile's host lock (a second launch brings
// the first window forward instead), container, the main window, launch at login when the user
// stored it, the tray, then the root screen; runs the loop until the graceful quit, which the
// tray, the close prompt and SIGTERM/SIGINT all lead to. With `connect` the window opens that
// connection, or hands it to the running instance's window.
int runDesktopApp(int& argc, char** argv, PluginRegistry& plugins,
                  const std::optional<ConnectLaunch>& connect = std::nullopt);

// The start-up's launch-at-login step: names the program and the environment it must start with
// to the facility, and enables it only when the user stored that choice (turning it off is the
// settings screen's job). Every failure is swallowed; the application starts the same without
// the entry.
void applyStoredLaunchAtLogin(LaunchAtLogin* launch, LocalPrefs& prefs, const QString& appName,
                              const QString& executablePath, const LaunchAtLogin::Environment& environment);

}  // namespace halvoren::ui
