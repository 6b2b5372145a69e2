#include "ui/app/app_lifecycle.h"
#include "ui/app/app_lifecycle_host.h"

#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "services/cloud/auth_user_notifier.h"
#include "services/host/agent_host.h"
#include "services/viewer/viewer_desk.h"
#include "support/event_pump.h"
#include "ui/app/halvoren_app.h"
#include "ui/app/router.h"
#include "ui/app/tray_service.h"
#include "ui/widgets/hv_dialog.h"
#include "ui_support/ui_world.h"

#include <gtest/gtest.h>

#include <QPushButton>

namespace halvoren::ui {
namespace {

using test::pumpUntil;

// A tray that refuses its icon a given number of times, then takes everything.
class ScriptedTray : public TrayService {
 public:
  // Number of leading setIcon() calls that throw; 100 outlasts the three attempts of one
  // ensureTray().
  int failures = 0;
  // Counts refused calls as well as accepted ones and is not reset, so a test can read the retries
  // from it.
  int iconCalls = 0;
  bool removed = false;
  QList<TrayMenuItem> menu;

  void setIcon(const QIcon&) override {
    // The increment comes before the comparison: with failures = 2 the calls test 1 <= 2, 2 <= 2
    // and 3 <= 2, so the third one returns normally.
    if (++iconCalls <= failures) throw std::runtime_error("no tray host");
  }
  void setToolTip(const QString&) override {}
  void setMenu(const QList<TrayMenuItem>& items) override { menu = items; }
  void popUpMenu() override {}
  void remove() override { removed = true; }
};

class LifecycleTest : public testing::Test {
 protected:
  void SetUp() override {
    // The sign-in check answers true throughout, so these tests get a window on a shell route
    // without an account.
    router = std::make_unique<Router>([] { return true; });
    router->declareStandardRoutes();
    window = new HalvorenApp(*world.context, *router);
    window->prepareWindow();
    window->show();
    lifecycle = std::make_unique<AppLifecycle>(*world.context, tray, systemClock(),
                                               [this](int code) { exitCodes.push_back(code); });
    lifecycle->setWindow(window);
  }
  // The quit deletes the window itself.
  void TearDown() override { delete window.data(); }

  // Lists the close prompts that are open now, looking at direct children of the window; an empty
  // list means none is showing.
  QList<HvDialog*> prompts() const {
    // A prompt that was answered lingers until its deferred deletion.
    QList<HvDialog*> open;
    for (HvDialog* d :
         window->findChildren<HvDialog*>(QStringLiteral("closePrompt"), Qt::FindDirectChildrenOnly))
      if (d->isOpen()) open << d;
    return open;
  }

  test::UiWorld world;
  ScriptedTray tray;
  std::unique_ptr<Router> router;
  // Becomes null when the quit deletes the window, which turns the delete in TearDown() into a
  // no-op instead of a double delete.
  QPointer<HalvorenApp> window;
  std::unique_ptr<AppLifecycle> lifecycle;
  std::vector<int> exitCodes;
  // Declared last and so destroyed first, while the lifecycle whose tasks it holds still exists.
  TaskScope tasks;
};

TEST_F(LifecycleTest, TrayRetriesTwiceThenSucceedsAndAThirdFailureIsReported) {
  tray.failures = 2;
  ASSERT_NO_THROW(runSync(lifecycle->ensureTray()));
  EXPECT_TRUE(lifecycle->trayCreated());
  // Two refusals plus the accepted call.
  EXPECT_EQ(tray.iconCalls, 3);
  ASSERT_EQ(tray.menu.size(), 3);
  EXPECT_EQ(tray.menu[0].key, QStringLiteral("show"));
  EXPECT_EQ(tray.menu[0].label, QStringLiteral("显示 Halvoren"));
  EXPECT_TRUE(tray.menu[1].separator);
  EXPECT_EQ(tray.menu[2].key, QStringLiteral("quit"));
  runSync(lifecycle->ensureTray());
  EXPECT_EQ(tray.iconCalls, 3) << "created once, not again without force";

  tray.failures = 100;
  try {
    // The argument forces a new creation although a tray already exists. The counter stands at 3,
    // so the next attempts still fall under 100 and are refused.
    runSync(lifecycle->ensureTray(true));
    FAIL() << "three failures must be reported";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "tray_init_failed: no tray host");
  }
  // A failed forced creation also withdraws the earlier success.
  EXPECT_FALSE(lifecycle->trayCreated());
}

TEST_F(LifecycleTest, CloseTwiceShowsOnePromptAndCancelKeepsRunning) {
  // Both requests are spawned before the loop is pumped, so the second arrives while the first is
  // still under way.
  spawn(tasks, lifecycle->promptClose(), "close 1");
  spawn(tasks, lifecycle->promptClose(), "close 2");
  ASSERT_TRUE(pumpUntil([&] { return !prompts().isEmpty(); }));
  EXPECT_EQ(prompts().size(), 1);
  EXPECT_TRUE(lifecycle->promptOpen());
  HvDialog* prompt = prompts().first();
  QPushButton* cancel = nullptr;
  for (QPushButton* b : prompt->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("取消")) cancel = b;
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  ASSERT_TRUE(pumpUntil([&] { return !lifecycle->promptOpen(); }));
  EXPECT_FALSE(lifecycle->quitting());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(exitCodes.empty());

  // A tap outside dismisses it just the same.
  spawn(tasks, lifecycle->promptClose(), "close 3");
  ASSERT_TRUE(pumpUntil([&] { return !prompts().isEmpty(); }));
  prompts().first()->done(QString());
  ASSERT_TRUE(pumpUntil([&] { return !lifecycle->promptOpen(); }));
  EXPECT_FALSE(lifecycle->quitting());
}

// The close asked for from the task bar of a minimised or hidden window: the prompt must be
// seen, so the window comes up with it.
TEST_F(LifecycleTest, ACloseRequestWhileMinimisedOrHiddenShowsThePromptInAVisibleWindow) {
  for (const bool minimise : {true, false}) {
    SCOPED_TRACE(minimise ? "minimised" : "hidden");
    if (minimise) {
      window->showMinimized();
      ASSERT_TRUE(pumpUntil([&] { return window->isMinimized(); }));
    } else {
      window->hide();
    }
    spawn(tasks, lifecycle->promptClose(), "close");
    ASSERT_TRUE(pumpUntil([&] { return !prompts().isEmpty(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(prompts().first()->isVisible());
    prompts().first()->done(QString());
    ASSERT_TRUE(pumpUntil([&] { return !lifecycle->promptOpen(); }));
  }
}

TEST(AppLifecycleHostTest, OnlyAReturnToTheForegroundCountsAsAResume) {
  struct Case {
    Qt::ApplicationState from, to;
    bool activationResumes, resume;
  };
  const Case cases[] = {
      // X11: the window gaining focus is no resume; coming back from hidden or suspended is.
      {Qt::ApplicationInactive, Qt::ApplicationActive, false, false},
      {Qt::ApplicationHidden, Qt::ApplicationActive, false, true},
      {Qt::ApplicationSuspended, Qt::ApplicationActive, false, true},
      // macOS: every activation brings the application back to the front.
      {Qt::ApplicationInactive, Qt::ApplicationActive, true, true},
      {Qt::ApplicationActive, Qt::ApplicationActive, true, false},
      {Qt::ApplicationActive, Qt::ApplicationInactive, true, false},
      {Qt::ApplicationActive, Qt::ApplicationHidden, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AppLifecycleHost::isResume(c.from, c.to, c.activationResumes), c.resume)
        << c.from << " -> " << c.to << (c.activationResumes ? " (activation resumes)" : "");
}

TEST_F(LifecycleTest, QuitClosesTheTabsBeforeTheHostGoesOfflineThenEndsWithZero) {
  world.signUp();
  AgentHost& host = world.context->agentHost();
  runSync(host.start());
  // The host must be online first, or there would be no change to offline to record.
  ASSERT_TRUE(pumpUntil([&] { return host.state().online; }));
  ViewerDesk& desk = world.context->viewerDesk();
  ASSERT_FALSE(
      openRemoteViewer(desk, QStringLiteral("123456789"), QStringLiteral("pw"), QStringLiteral("t")));
  runSync(lifecycle->ensureTray());

  // One log shared by the desk, the host and the lifecycle's step signal, so the state changes can
  // be ordered against the announced steps. It is connected after the setup, which keeps the
  // opening of the tab out of it.
  QStringList order;
  QObject::connect(&desk, &ViewerDesk::stateChanged, [&](const ViewerDeskState& s) {
    if (s.tabs().isEmpty()) order << QStringLiteral("tabs closed");
  });
  QObject::connect(&host, &AgentHost::stateChanged, [&](const AgentHostState& s) {
    // Only the first offline state is logged; further ones while the host stops would break the
    // exact comparison below.
    if (!s.online && !order.contains(QStringLiteral("host offline"))) order << QStringLiteral("host offline");
  });
  QObject::connect(lifecycle.get(), &AppLifecycle::quitStep, [&](const QString& step) { order << step; });

  // The tray's quit needs no prompt, even with one open.
  spawn(tasks, lifecycle->promptClose(), "prompt");
  ASSERT_TRUE(pumpUntil([&] { return !prompts().isEmpty(); }));
  emit tray.menuItemChosen(QStringLiteral("quit"));
  ASSERT_TRUE(pumpUntil([&] { return !exitCodes.empty(); }));
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  // Each state change stands before the step that announces it: the tabs are gone before
  // "desk_closed", and the host is offline before "agent_stopped".
  EXPECT_EQ(order, (QStringList{QStringLiteral("tabs closed"), QStringLiteral("desk_closed"),
                                QStringLiteral("host offline"), QStringLiteral("agent_stopped"),
                                QStringLiteral("tray_removed"), QStringLiteral("window_closed"),
                                QStringLiteral("exit")}));
  EXPECT_TRUE(tray.removed);
  EXPECT_FALSE(host.state().online);
  runSync(lifecycle->quitGracefully());
  EXPECT_EQ(exitCodes.size(), 1u) << "only the first quit proceeds";
}

}  // namespace
}  // namespace halvoren::ui
