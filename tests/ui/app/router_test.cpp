/*
 * Checks where the router sends a requested location and how the window follows it. The plain
 * rules, redirect() and viewerArgs(), are called directly; the window tests run the whole chain,
 * in which an account change reaches AuthRefresh, its changed signal calls Router::refresh, and
 * the window swaps its screen for the new location. Screens here are labels named after their
 * path, so a test can tell which one is up without building a feature. A test signs up through the
 * world before it expects a route other than /login.
 */
#include "ui/app/router.h"

#include "core/async/run_sync.h"
#include "services/cloud/auth_user_notifier.h"
#include "support/event_pump.h"
#include "ui/app/auth_refresh.h"
#include "ui/app/halvoren_app.h"
#include "ui/features/shell/app_shell.h"
#include "ui/features/shell/rail_entry.h"
#include "ui/widgets/hv_dialog.h"
#include "ui_support/ui_world.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QLabel>
#include <QSignalSpy>

namespace halvoren::ui {
namespace {

// One row of the redirect table. A location that needs no redirect is expected back unchanged, as
// /history is when signed in, so there is no separate value for "stay".
struct RedirectCase {
  const char* location;
  bool signedIn;
  const char* expected;
};

// Readable test names instead of the bytes of the case.
void PrintTo(const RedirectCase& c, std::ostream* os) {
  *os << c.location << (c.signedIn ? " signed in" : " signed out");
}

class RedirectRuleTest : public testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectRuleTest, SignedOutOnlyLoginSignedInNeverLogin) {
  const RedirectCase c = GetParam();
  EXPECT_EQ(Router::redirect(QString::fromLatin1(c.location), c.signedIn), QString::fromLatin1(c.expected));
}

// The two /login rows differ only in the flag: signed out it stays /login, signed in it becomes /.
// Together they show that the account state decides, not the location alone.
INSTANTIATE_TEST_SUITE_P(
    Locations, RedirectRuleTest,
    testing::Values(RedirectCase{"/", false, "/login"}, RedirectCase{"/settings", false, "/login"},
                    RedirectCase{"/viewer", false, "/login"}, RedirectCase{"/login", false, "/login"},
                    RedirectCase{"/login", true, "/"}, RedirectCase{"/history", true, "/history"},
                    RedirectCase{"/viewer", true, "/viewer"}));

TEST(RouterTest, ViewerArgumentsBecomeTextAndAMissingPasswordEmpty) {
  const QVariantMap args = Router::viewerArgs(
      {{QStringLiteral("deviceCode"), 123456789}, {QStringLiteral("title"), QStringLiteral("t")}});
  // The type is checked apart from the text: a QVariant still holding the int 123456789 would give
  // the same toString() and hide a missing conversion.
  EXPECT_EQ(args.value(QStringLiteral("deviceCode")).typeId(), QMetaType::QString);
  EXPECT_EQ(args.value(QStringLiteral("deviceCode")).toString(), QStringLiteral("123456789"));
  EXPECT_EQ(args.value(QStringLiteral("password")).toString(), QString());
  // A missing key also reads as an empty string, so only contains() shows that the password was
  // really filled in.
  EXPECT_TRUE(args.contains(QStringLiteral("password")));
  // Unlike the password, an absent deviceId stays absent.
  EXPECT_FALSE(args.contains(QStringLiteral("deviceId")));
}

// The whole window on the real account service: sign-in and sign-out move it, the shell
// follows the path and lives only on shell routes.
class RoutedWindowTest : public testing::Test {
 protected:
  // The routes are declared before the loop, which gives each of them a screen, and the window
  // comes last because it takes the finished router.
  void SetUp() override {
    router = std::make_unique<Router>([this] { return world.context->authUser().state().has_value(); });
    router->declareStandardRoutes();
    for (const Router::Route& r : router->routes()) {
      // A copy for the factory to keep, since it runs when the route is shown, after the loop
      // variable is gone.
      const QString path = r.path;
      router->setScreen(path, [path](const RouteArgs&) {
        auto* screen = new QLabel(path);
        screen->setObjectName(QStringLiteral("screen:") + path);
        return screen;
      });
    }
    refresh = std::make_unique<AuthRefresh>(world.context->authUser());
    // The router is given only a yes-or-no question about the account, so this signal is what
    // tells it to ask again after a sign-in or sign-out.
    QObject::connect(refresh.get(), &AuthRefresh::changed, router.get(), &Router::refresh);
    window = std::make_unique<HalvorenApp>(*world.context, *router);
    window->prepareWindow();
    window->show();
  }

  // Empty when no screen is up, so a comparison fails instead of following a null pointer.
  QString shown() const {
    return window->currentScreen() ? window->currentScreen()->objectName() : QString();
  }

  // Members are destroyed from the bottom up: the window goes before the router it was built on,
  // and the world with its context goes last. Keep this order.
  test::UiWorld world;
  std::unique_ptr<Router> router;
  std::unique_ptr<AuthRefresh> refresh;
  std::unique_ptr<HalvorenApp> window;
};

TEST_F(RoutedWindowTest, SignInGoesHomeAndSignOutFromAnywhereGoesToLogin) {
  router->go(QStringLiteral("/settings"));
  EXPECT_EQ(router->location(), QStringLiteral("/login"));
  EXPECT_EQ(shown(), QStringLiteral("screen:/login"));
  EXPECT_EQ(window->shell(), nullptr) << "the login screen has no rail";

  // No go() follows the sign-up: the account change alone has to move the window off /login.
  const QString email = world.signUp();
  EXPECT_EQ(router->location(), QStringLiteral("/"));
  ASSERT_NE(window->shell(), nullptr);
  EXPECT_EQ(window->shell()->selectedKey(), QStringLiteral("home"));

  router->go(QStringLiteral("/settings"));
  // Signed out while on /settings, so the next sign-in would return there if the router remembered
  // the last place.
  runSync(world.context->authUser().logout());
  EXPECT_EQ(router->location(), QStringLiteral("/login"));
  runSync(world.context->authUser().login(email, QStringLiteral("pass-word-1")));
  EXPECT_EQ(router->location(), QStringLiteral("/"))
      << "a new sign-in lands home, not where the last one left";
}

TEST_F(RoutedWindowTest, ARefreshedRecordOfTheSameUserDoesNotNavigate) {
  world.signUp();
  router->go(QStringLiteral("/history"));
  // Both spies start after the sign-up and the move to /history, whose own signals would otherwise
  // be counted.
  QSignalSpy moves(router.get(), &Router::locationChanged);
  QSignalSpy flips(refresh.get(), &AuthRefresh::changed);
  const std::optional<CloudUser> user = world.context->authUser().state();
  // The unchanged user is announced again. The notifier does signal, so it is AuthRefresh that has
  // to see that signed-in is still signed-in.
  emit world.context->authUser().stateChanged(user);
  EXPECT_EQ(flips.count(), 0);
  EXPECT_EQ(moves.count(), 0);
  EXPECT_EQ(router->location(), QStringLiteral("/history"));
}

TEST_F(RoutedWindowTest, RailFollowsThePathAndTheShellLivesOnlyOnShellRoutes) {
  world.signUp();
  router->go(QStringLiteral("/"));
  // A QPointer turns null when the shell is deleted, which the last check relies on; a raw pointer
  // would dangle.
  QPointer<AppShell> shell = window->shell();
  ASSERT_TRUE(shell);
  struct Step {
    const char* path;
    const char* key;
  };
  for (const Step& step : {Step{"/history", "history"}, Step{"/settings", "settings"}, Step{"/", "home"}}) {
    router->go(QString::fromLatin1(step.path));
    EXPECT_EQ(window->shell(), shell.data()) << "one shell across shell routes";
    EXPECT_EQ(shell->selectedKey(), QString::fromLatin1(step.key));
    // Each entry is checked at each step, so a highlight left behind on the previous entry fails
    // as well as a missing one.
    for (const char* key : {"home", "history", "settings", "update", "about", "web", "logout"})
      EXPECT_EQ(shell->entry(QString::fromLatin1(key))->selected(), qstrcmp(key, step.key) == 0) << key;
  }
  // Tapping the entry of the current path does nothing.
  router->go(QStringLiteral("/history"));
  QSignalSpy moves(router.get(), &Router::locationChanged);
  shell->entry(QStringLiteral("history"))->click();
  EXPECT_EQ(moves.count(), 0);
  shell->entry(QStringLiteral("settings"))->click();
  EXPECT_EQ(router->location(), QStringLiteral("/settings"));

  router->go(QStringLiteral("/viewer"), {{QStringLiteral("deviceCode"), QStringLiteral("123456789")}});
  EXPECT_EQ(window->shell(), nullptr);
  EXPECT_EQ(shown(), QStringLiteral("screen:/viewer"));
  // Runs the pending deleteLater() calls now; a shell released that way would otherwise still
  // exist at the next line.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(shell.isNull()) << "leaving the shell ends it";
}

// "退出" on the rail asks first; only the confirming answer signs out.
TEST_F(RoutedWindowTest, TheRailsSignOutAsksFirst) {
  world.signUp();
  router->go(QStringLiteral("/"));
  ASSERT_TRUE(window->shell());
  // Filters on isOpen(), as a closed prompt can still be a child of the window. Null when none is
  // open.
  auto prompt = [&]() -> HvDialog* {
    for (HvDialog* d : window->findChildren<HvDialog*>(QStringLiteral("signOutPrompt")))
      if (d->isOpen()) return d;
    return nullptr;
  };
  window->shell()->entry(QStringLiteral("logout"))->click();
  ASSERT_TRUE(test::pumpUntil([&] { return prompt() != nullptr; }));
  window->shell()->entry(QStringLiteral("logout"))->click();
  // Gives a second prompt the chance to appear before the open ones are counted.
  QCoreApplication::processEvents();
  int open = 0;
  for (HvDialog* d : window->findChildren<HvDialog*>(QStringLiteral("signOutPrompt"))) open += d->isOpen();
  EXPECT_EQ(open, 1) << "a second press asks no second time";
  // An empty answer counts as dismissal; "signOut" further down is the one that confirms.
  prompt()->done(QString());
  QCoreApplication::processEvents();
  EXPECT_TRUE(world.context->authUser().state().has_value()) << "dismissed: still signed in";

  window->shell()->entry(QStringLiteral("logout"))->click();
  ASSERT_TRUE(test::pumpUntil([&] { return prompt() != nullptr; }));
  prompt()->done(QStringLiteral("signOut"));
  EXPECT_TRUE(test::pumpUntil([&] { return !world.context->authUser().state().has_value(); }));
}

TEST_F(RoutedWindowTest, TheDeskOverlayStaysAboveEveryRoute) {
  world.signUp();
  // Created without a parent; setDeskOverlay() has to place it in the window, which the loop
  // checks first.
  auto* overlay = new QWidget;
  window->setDeskOverlay(overlay);
  // /viewer stands between two shell routes, so the shell is both dropped and built again beneath
  // the overlay.
  for (const char* path : {"/", "/viewer", "/settings"}) {
    router->go(QString::fromLatin1(path));
    QWidget* parent = overlay->parentWidget();
    ASSERT_NE(parent, nullptr);
    // Qt stacks sibling widgets in the order of the child list, so the last child is the topmost.
    EXPECT_EQ(parent->children().last(), overlay) << path;
    EXPECT_EQ(overlay->geometry(), parent->rect());
  }
}

}  // namespace
}  // namespace halvoren::ui
