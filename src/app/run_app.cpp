#include "app/run_app.h"

#include "app/agent_mode.h"
#include "app/command_line.h"
#include "app/headless_app.h"

#include "core/app_config.h"
#include "platform/plugin_registry.h"
#include "ui/app/desktop_app.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextStream>

#include <memory>

namespace halvoren {

namespace {
void printConfig(const AppConfig& config) {
  QTextStream out(stdout);
  out << "apiBase=" << config.apiBase << '\n'
      << "wsBase=" << config.wsBase() << '\n'
      << "version=" << config.appVersion << '\n';
}

}  // namespace

int runApp(int argc, char** argv, const CommandLine& command, PluginRegistry& plugins) {
  const CommandMode mode = command.mode();
  // The window only when no command-line mode was asked for; the modes never load widgets.
  if (mode == CommandMode::desktopApp) {
    std::optional<ui::ConnectLaunch> connect;
    if (command.isSet(QStringLiteral("connect"))) {
      QString code = command.value(QStringLiteral("connect"));
      code.remove(QRegularExpression(QStringLiteral("\\s")));
      connect = ui::ConnectLaunch{code, qEnvironmentVariable("HALVOREN_DEVICE_PASSWORD"),
                                  command.isSet(QStringLiteral("fullscreen"))};
    }
    return ui::runDesktopApp(argc, argv, plugins, connect);
  }

  const std::unique_ptr<QCoreApplication> app = mode == CommandMode::agent
                                                    ? makeHeadlessApp(argc, argv)
                                                    : std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Halvoren"));
  QCoreApplication::setOrganizationName(QStringLiteral("Halvoren"));
  const AppConfig config = AppConfig::load();
  QCoreApplication::setApplicationVersion(config.appVersion);
  if (mode == CommandMode::version) {
    QTextStream(stdout) << config.appVersion << '\n';
    return 0;
  }
  if (mode == CommandMode::agent) return runAgentMode(config, plugins, command);
  printConfig(config);
  return 0;
}

}  // namespace halvoren
