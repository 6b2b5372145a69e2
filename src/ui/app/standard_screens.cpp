#include "ui/app/standard_screens.h"

#include "ui/app/app_context.h"
#include "ui/app/router.h"
#include "ui/features/auth/login_screen.h"
#include "ui/features/home/home_screen.h"

namespace halvoren::ui {

void registerStandardScreens(Router& router, AppContext& context) {
  router.setScreen(QStringLiteral("/login"),
                   [&context](const RouteArgs&) { return new LoginScreen(context); });
  router.setScreen(QStringLiteral("/"), [&context](const RouteArgs&) { return new HomeScreen(context); });
}

}  // namespace halvoren::ui
