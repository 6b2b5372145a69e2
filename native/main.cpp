#include "app/run_app.h"
#include "platform/plugin_registry.h"

// The native runner: registers the platform backends, then hands over to the App library.
int main(int argc, char** argv) {
  halvoren::PluginRegistry plugins;
  return halvoren::runApp(argc, argv, plugins);
}
