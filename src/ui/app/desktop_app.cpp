#include "ui/app/desktop_app.h"

#include "core/app_config.h"
#include "core/local_prefs.h"
#include "platform/host_lock.h"
#include "platform/launch_at_login.h"
#include "platform/plugin_registry.h"
#include "platform/termination_request.h"
#include "services/cloud/auth_user_notifier.h"
#include "services/service_container.h"
#include "ui/app/app_context.h"
#include "ui/app/app_lifecycle.h"
#include "ui/app/app_lifecycle_host.h"
#include "ui/app/auth_refresh.h"
#include "ui/app/desktop_instance_channel.h"
#include "ui/app/halvoren_app.h"
#include "ui/app/qt_tray_service.h"
#include "ui/app/router.h"
#include "ui/app/standard_screens.h"
#include "ui/features/viewer/viewer_desk_install.h"
#include "ui/theme/halvoren_theme.h"
#include "wording/host_lock_wording.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QPointer>

#include <cstdio>
#include <memory>
#include <optional>

namespace halvoren::ui {

namespace {
// The screen and the close prompt come first, with the window: the tray host may take a while
// to answer, or never does, and the window must not sit empty with a close button that does
// nothing meanwhile. The lifecycle host brings the tray up on its own.
Task<> finishStartup(AppLifecycle& lifecycle, std::unique_ptr<AppLifecycleHost>& host, HalvorenApp& window,
                     Router& router) {
  host = std::make_unique<AppLifecycleHost>(lifecycle, window);
  router.go(QStringLiteral("/"));
  co_return;
}

// How long a second launch waits for the first to answer: the first may hold the lock and
// still be starting up.
constexpr int kFirstInstanceWaitMs = 5000;

// Another host holds the profile: said on standard error for a terminal and in a box for a
// launch from the desktop's menu.
int refuseSecondHost(const QString& message) {
  const QByteArray line = "halvoren: " + message.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
  QMessageBox box(QMessageBox::Warning, HostLockWording::title(), message, QMessageBox::Ok);
  box.exec();
  return 1;
}

// Takes the profile's host lock for the window. Returns the exit code when this launch must end
// here: 0 when the running window was brought forward, 1 when another host holds the profile.
std::optional<int> claimProfile(HostLock* lock, DesktopInstanceChannel& channel,
                                const std::optional<ConnectLaunch>& connect) {
  if (!lock) return std::nullopt;
  const QString profile = lock->profileDir();
  switch (lock->acquire(HostRole::Desktop)) {
    case HostLockState::Acquired:
      channel.listen(profile);
      return std::nullopt;
    case HostLockState::Unavailable:
      // Nothing to arbitrate with; the window starts as it would without the lock.
      return std::nullopt;
    case HostLockState::HeldByAgent:
      return refuseSecondHost(HostLockWording::heldByAgent(profile));
    case HostLockState::HeldByDesktop:
    case HostLockState::HeldByOther:
      if (DesktopInstanceChannel::askFirstToShow(profile, kFirstInstanceWaitMs, connect)) {
        qDebug().noquote() << "[instance] the running window was brought forward";
        return 0;
      }
      return refuseSecondHost(HostLockWording::desktopNotAnswering(profile));
  }
  return std::nullopt;
}
}  // namespace

void applyStoredLaunchAtLogin(LaunchAtLogin* launch, LocalPrefs& prefs, const QString& appName,
                              const QString& executablePath, const LaunchAtLogin::Environment& environment) {
  if (!launch) return;
  try {
    launch->setup(appName, executablePath);
    launch->setEnvironment(environment);
    if (prefs.getLaunchAtStartup()) launch->enable();
  } catch (...) {
  }
}

int runDesktopApp(int& argc, char** argv, PluginRegistry& plugins,
                  const std::optional<ConnectLaunch>& connect) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Halvoren"));
  QCoreApplication::setOrganizationName(QStringLiteral("Halvoren"));
  QGuiApplication::setDesktopFileName(QStringLiteral("halvoren"));
  const AppConfig config = AppConfig::load();
  QCoreApplication::setApplicationVersion(config.appVersion);
  HalvorenTheme::install(app);

  // Held to the end of the process; the kernel lets go of it whichever way the process ends.
  const std::unique_ptr<HostLock> hostLock = plugins.create<HostLock>("host-lock");
  DesktopInstanceChannel instances;
  if (const std::optional<int> code = claimProfile(hostLock.get(), instances, connect)) return *code;

  ServiceContainer services(config, plugins);
  AppContext context(services);
  AuthUserNotifier& user = context.authUser();
  Router router([&user] { return user.state().has_value(); });
  router.declareStandardRoutes();
  registerStandardScreens(router, context);
  AuthRefresh refresh(user);
  QObject::connect(&refresh, &AuthRefresh::changed, &router, &Router::refresh);

  QPointer<HalvorenApp> window = new HalvorenApp(context, router);
  installViewerDesk(*window, router, context);
  window->prepareWindow();
  window->showAndFocus();

  applyStoredLaunchAtLogin(context.launchAtLogin(), services.localPrefs(),
                           QCoreApplication::applicationName(), QCoreApplication::applicationFilePath(),
                           config.environmentOverrides());

  QtTrayService tray;
  AppLifecycle lifecycle(context, tray, services.clock());
  // From the start, not only once the tray is up: a second launch or a signal may come first.
  lifecycle.setWindow(window);
  std::unique_ptr<AppLifecycleHost> host;
  QObject::connect(&instances, &DesktopInstanceChannel::showRequested, &lifecycle,
                   [&lifecycle] { lifecycle.showWindow(); });
  QObject::connect(&instances, &DesktopInstanceChannel::connectRequested, window,
                   [&window, &context](const ConnectLaunch& launch) {
                     if (window) openConnectLaunch(*window, context, launch);
                   });
  TaskScope startup;
  // A service manager stopping the session, or Ctrl-C in a terminal: the same quit as the tray's.
  const std::unique_ptr<TerminationRequest> termination = plugins.create<TerminationRequest>("signals");
  if (termination) {
    QObject::connect(termination.get(), &TerminationRequest::requested, &lifecycle,
                     [&] { spawn(startup, lifecycle.quitGracefully(), "[signals] quit"); });
  }
  spawn(startup, finishStartup(lifecycle, host, *window, router), "[startup]");
  // After the first screen is up, so that the tab opens over it.
  if (connect)
    QMetaObject::invokeMethod(
        window,
        [&window, &context, launch = *connect] {
          if (window) openConnectLaunch(*window, context, launch);
        },
        Qt::QueuedConnection);
  const int code = QApplication::exec();
  startup.cancelAll();
  host.reset();
  delete window;
  return code;
}

}  // namespace halvoren::ui
