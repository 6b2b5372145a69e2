#pragma once

#include <QCoreApplication>

#include <memory>

namespace halvoren {

// The application object of the windowless modes (--agent, --view). With a display to talk to
// it is a QGuiApplication, so the clipboard reaches the desktop's; without one (a server, a
// CI job) a plain QCoreApplication. Never a widget application.
std::unique_ptr<QCoreApplication> makeHeadlessApp(int& argc, char** argv);

// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY).
bool displayNamed();

}  // namespace halvoren
