/*
 * Builds the application on the stack of runDesktopApp, in dependency order: services, context,
 * router, then the window that refers to them. The window is shown first; a coroutine then tries
 * the tray, creates the lifecycle host and makes the first navigation. When the event loop
 * returns, the pending start-up work, the host and the window go before the objects they refer to.
 */
#include "ui/app/desktop_app.h"

#include "core/app_config.h"
#include "core/local_prefs.h"
#include "platform/launch_at_login.h"
#include "services/api/auth_user_notifier.h"
#include "services/service_container.h"
#include "ui/app/app_context.h"
#include "ui/app/app_lifecycle.h"
#include "ui/app/app_lifecycle_host.h"
#include "ui/app/auth_refresh.h"
#include "ui/app/halvoren_app.h"
#include "ui/app/qt_tray_service.h"
#include "ui/app/router.h"
#include "ui/app/standard_screens.h"
#include "ui/features/viewer/viewer_desk_install.h"
#include "ui/theme/halvoren_theme.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>

#include <memory>

namespace halvoren::ui {

namespace {
Task<> finishStartup(AppLifecycle& lifecycle, std::unique_ptr<AppLifecycleHost>& host, HalvorenApp& window,
                     Router& router) {
  try {
    co_await lifecycle.ensureTray();
  } catch (const std::exception& e) {
    // A tray failure is only logged: the host is still created and makes its own attempts, and the
    // first navigation still happens.
    qDebug().noquote() << "[tray] init failed at startup: " + QString::fromUtf8(e.what());
  }
  host = std::make_unique<AppLifecycleHost>(lifecycle, window);
  router.go(QStringLiteral("/"));
}
}  // namespace

void applyStoredLaunchAtLogin(LaunchAtLogin* launch, LocalPrefs& prefs, const QString& appName,
                              const QString& executablePath) {
  if (!launch) return;
  try {
    launch->setup(appName, executablePath);
    if (prefs.getLaunchAtStartup()) launch->enable();
  } catch (...) {
  }
}

int runDesktopApp(int& argc, char** argv, PluginRegistry& plugins) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Halvoren"));
  QCoreApplication::setOrganizationName(QStringLiteral("Halvoren"));
  QGuiApplication::setDesktopFileName(QStringLiteral("halvoren"));
  const AppConfig config = AppConfig::load();
  QCoreApplication::setApplicationVersion(config.appVersion);
  HalvorenTheme::install(app);

  ServiceContainer services(config, plugins);
  AppContext context(services);
  AuthUserNotifier& user = context.authUser();
  // Asks the notifier on each call, so a redirect sees the user of that moment and not the one at
  // start-up.
  Router router([&user] { return user.state().has_value(); });
  router.declareStandardRoutes();
  // Must follow the declarations above, because setScreen() refuses a path that is not yet in the
  // table.
  registerStandardScreens(router, context);
  AuthRefresh refresh(user);
  QObject::connect(&refresh, &AuthRefresh::changed, &router, &Router::refresh);

  // Becomes null if the window is destroyed during the loop, which makes the delete at the end
  // harmless in either case.
  QPointer<HalvorenApp> window = new HalvorenApp(context, router);
  installViewerDesk(*window, router, context);
  window->prepareWindow();
  window->showAndFocus();

  applyStoredLaunchAtLogin(context.launchAtLogin(), services.localPrefs(),
                           QCoreApplication::applicationName(), QCoreApplication::applicationFilePath());

  QtTrayService tray;
  AppLifecycle lifecycle(context, tray, services.clock());
  std::unique_ptr<AppLifecycleHost> host;
  TaskScope startup;
  spawn(startup, finishStartup(lifecycle, host, *window, router), "[startup]");
  const int code = QApplication::exec();
  // finishStartup holds references to host and the window, so it is cancelled before either is
  // destroyed.
  startup.cancelAll();
  host.reset();
  delete window;
  return code;
}

}  // namespace halvoren::ui
