#include "app/run_app.h"
#include "platform/plugin_registry.h"

#include "platform/input_injector.h"
#if defined(__APPLE__)
#include "platform/macos/macos_input_injector.h"
#endif
#if defined(__linux__)
#include "platform/linux/x11_input_injector.h"
#endif

// The native runner: registers the platform backends, then hands over to the App library.
int main(int argc, char** argv) {
  halvoren::PluginRegistry plugins;
#if defined(__APPLE__)
  plugins.add<halvoren::InputInjector>(QStringLiteral("macos-coregraphics"),
                                       [] { return halvoren::MacosInputInjector::createSystem(); });
#endif
#if defined(__linux__)
  plugins.add<halvoren::InputInjector>(QStringLiteral("x11-xtest"),
                                       [] { return halvoren::X11InputInjector::open(QString()); });
#endif
  return halvoren::runApp(argc, argv, plugins);
}
