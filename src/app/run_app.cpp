/*
 * Picks the run mode from the raw arguments and starts it. With no mode flag, control passes to
 * the desktop app before any Qt object is made here; otherwise an application object is built, the
 * configuration is loaded, and one mode runs to its exit code.
 */
#include "app/run_app.h"

#include "app/agent_mode.h"
#include "app/headless_app.h"

#include "core/app_config.h"
#include "platform/plugin_registry.h"
#include "ui/app/desktop_app.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstring>
#include <memory>

namespace halvoren {

namespace {
void printConfig(const AppConfig& config) {
  QTextStream out(stdout);
  out << "apiBase=" << config.apiBase << '\n'
      << "wsBase=" << config.wsBase() << '\n'
      << "version=" << config.appVersion << '\n';
}

// Works on plain argv because the class of the application object depends on the answer, so no Qt
// parser can run yet. Index 0, the program itself, is skipped.
bool hasArgument(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}
}  // namespace

int runApp(int argc, char** argv, PluginRegistry& plugins) {
  const bool agent = hasArgument(argc, argv, "--agent");
  const bool version = hasArgument(argc, argv, "--version");
  const bool printOnly = hasArgument(argc, argv, "--print-config");
  // The window only when no command-line mode was asked for; the modes never load widgets.
  if (!agent && !version && !printOnly) return ui::runDesktopApp(argc, argv, plugins);

  const std::unique_ptr<QCoreApplication> app =
      agent ? makeHeadlessApp(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Halvoren"));
  QCoreApplication::setOrganizationName(QStringLiteral("Halvoren"));
  const AppConfig config = AppConfig::load();
  QCoreApplication::setApplicationVersion(config.appVersion);
  // Tested before agent, so "--agent --version" prints the version and starts no host.
  if (version) {
    QTextStream(stdout) << config.appVersion << '\n';
    return 0;
  }
  if (agent) return runAgentMode(config, plugins, app->arguments());
  printConfig(config);
  return 0;
}

}  // namespace halvoren
