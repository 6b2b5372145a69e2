/*
 * Gives the router a factory for each standard route except "/viewer". A factory runs when its
 * route is shown and fetches what the screen needs from the context at that moment. The lambdas
 * hold the context by reference, so it must outlive the router's use of them.
 */
#include "ui/app/standard_screens.h"

#include "core/local_prefs.h"
#include "services/service_container.h"
#include "ui/app/app_context.h"
#include "ui/app/router.h"
#include "ui/features/auth/login_screen.h"
#include "ui/features/history/history_screen.h"
#include "ui/features/home/home_screen.h"
#include "ui/features/settings/settings_screen.h"
#include "ui/features/viewer/lan_scan_dialog.h"

#include <QCoreApplication>
#include <QPointer>

namespace halvoren::ui {

void registerStandardScreens(Router& router, AppContext& context) {
  router.setScreen(QStringLiteral("/login"),
                   [&context](const RouteArgs&) { return new LoginScreen(context); });
  router.setScreen(QStringLiteral("/"), [&context](const RouteArgs&) {
    auto* home = new HomeScreen(context);
    QObject::connect(home, &HomeScreen::lanScanRequested, home, [home] {
      // The dialog's callback may come after the user has left the home screen; the guard is null
      // by then and the pick is dropped. A dialog closed without a choice gives no device and
      // changes nothing.
      QPointer<HomeScreen> guard(home);
      LanScanDialog::open(home, [guard](std::optional<DiscoveredDevice> device) {
        if (guard && device) guard->applyLanPick(device->address);
      });
    });
    return home;
  });
  router.setScreen(QStringLiteral("/history"), [&context](const RouteArgs&) {
    return new HistoryScreen(context.services().localPrefs(), context.viewerDesk());
  });
  router.setScreen(QStringLiteral("/settings"), [&context](const RouteArgs&) {
    ServiceContainer& services = context.services();
    // Built afresh for each visit. The last member is a callback, so the screen can switch launch
    // at login without knowing the facility behind it.
    SettingsScreenServices settings{
        services.config(),
        services.localPrefs(),
        context.agentHost(),
        services.hostInputService(),
        services.desktopCapturer(),
        [&context](bool enabled) { return applyLaunchAtLogin(context.launchAtLogin(), enabled); }};
    return new SettingsScreen(std::move(settings));
  });
}

}  // namespace halvoren::ui
