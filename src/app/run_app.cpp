#include "app/run_app.h"

#include "app/agent_mode.h"

#include "core/app_config.h"
#include "platform/plugin_registry.h"
#include "services/service_container.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

namespace halvoren {

namespace {
void printConfig(const AppConfig& config) {
  QTextStream out(stdout);
  out << "apiBase=" << config.apiBase << '\n'
      << "wsBase=" << config.wsBase() << '\n'
      << "version=" << config.appVersion << '\n';
}
}  // namespace

int runApp(int argc, char** argv, PluginRegistry& plugins) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Halvoren"));
  QCoreApplication::setOrganizationName(QStringLiteral("Halvoren"));
  const AppConfig config = AppConfig::load();
  QCoreApplication::setApplicationVersion(config.appVersion);
  const QStringList args = app.arguments();
  if (args.contains(QStringLiteral("--version"))) {
    QTextStream(stdout) << config.appVersion << '\n';
    return 0;
  }
  if (args.contains(QStringLiteral("--agent"))) return runAgentMode(config, plugins, args);
  printConfig(config);
  if (args.contains(QStringLiteral("--print-config"))) return 0;
  // Start the core: the container and the stores every later step reads.
  ServiceContainer services(config, plugins);
  services.localPrefs();
  return 0;
}

}  // namespace halvoren
