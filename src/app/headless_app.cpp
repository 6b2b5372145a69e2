#include "app/headless_app.h"

#include <QGuiApplication>

namespace halvoren {

bool displayNamed() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

std::unique_ptr<QCoreApplication> makeHeadlessApp(int& argc, char** argv) {
  if (!displayNamed()) return std::make_unique<QCoreApplication>(argc, argv);
  // A named display that does not answer would end the process inside Qt; the off-screen
  // platform behind it lets the start go on, and is then swapped for a plain application,
  // since a clipboard of its own would only pretend to be the desktop's.
  const bool chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  if (!chosen) {
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                   ? QByteArray("xcb;offscreen")
                                   : QByteArray("wayland;xcb;offscreen"));
  }
  auto app = std::make_unique<QGuiApplication>(argc, argv);
  if (!chosen) qunsetenv("QT_QPA_PLATFORM");
  if (!chosen && QGuiApplication::platformName() == QLatin1String("offscreen")) {
    app.reset();
    return std::make_unique<QCoreApplication>(argc, argv);
  }
  return app;
}

}  // namespace halvoren
