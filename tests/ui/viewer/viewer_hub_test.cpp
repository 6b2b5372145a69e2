// The desk's screen: one screen per tab for the tab's whole life, the grid arrangements, the tab
// strip's controls and the overlay that keeps hidden tabs alive.
#include "ui/features/viewer/viewer_hub.h"
#include "services/service_container.h"
#include "services/viewer/viewer_desk.h"
#include "support/event_pump.h"
#include "support/memory_secret_store.h"
#include "ui/app/app_context.h"
#include "ui/app/halvoren_app.h"
#include "ui/app/router.h"
#include "ui/features/viewer/session_chip.h"
#include "ui/features/viewer/session_grid.h"
#include "ui/features/viewer/session_grid_geometry.h"
#include "ui/features/viewer/tab_strip.h"
#include "ui/features/viewer/viewer_desk_install.h"
#include "ui/features/viewer/viewer_desk_overlay.h"
#include "ui/features/viewer/viewer_route_gate.h"
#include "ui/viewer/scripted_viewer_controller.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui/widgets/hv_notice.h"
#include "ui_support/ui_world.h"
#include "wording/viewer_wording.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace halvoren {
namespace {

using test::pumpUntil;
using test::ScriptedViewerController;

// Wires a real desk and overlay to scripted controllers. Tests drive the desk or click its
// widgets, then look at the hub's screens and at the controllers gathered in created. That list
// keeps creation order and holds guarded pointers, so created[1] belongs to the second tab opened
// and reads null once that controller is deleted.
class ViewerHubTest : public testing::Test {
 protected:
  ViewerHubTest() {
    window.resize(1180, 760);
    ViewerHubEnv env;
    env.createController = [this](ViewerConnectionInputs inputs) {
      auto* controller = new ScriptedViewerController(std::move(inputs));
      created << controller;
      return controller;
    };
    // Does nothing, so no screen can change the test window's size or state.
    env.screenEnv.setFullScreen = [](QWidget*, bool) {};
    // The window is the overlay's parent and therefore deletes it; the fixture keeps a plain
    // pointer.
    overlay = new ViewerDeskOverlay(desk, env, &window);
    overlay->resize(window.size());
    window.show();
  }

  // Opens tabs with codes made of one repeated digit, so the second gets "222222222". An empty
  // return from the desk means the tab was accepted. The digits start again at 1 on each call, so
  // tests that call this repeatedly close all tabs first.
  void open(int count) {
    for (int i = 1; i <= count; ++i) {
      const QString code = QString(9, QChar(u'0' + i));
      ASSERT_EQ(desk.open(code, std::nullopt, QStringLiteral("pw"), {}), std::nullopt);
    }
  }
  ViewerHub* hub() const { return overlay->hub(); }
  QList<ViewerScreen*> screens() const {
    // Follows the desk's tab order, so index i here matches tabs()[i]. The hub must exist, which
    // means at least one tab has been opened.
    QList<ViewerScreen*> out;
    for (const ViewerTab& tab : desk.state().tabs()) out << hub()->screenFor(tab.id);
    return out;
  }

  qint64 nowUs = 1700000000000000;
  // Each reading is one microsecond later than the last, so no two calls see the same time. The
  // desk is declared before the window so that it outlives the overlay, which the window deletes
  // on its way out.
  ViewerDesk desk{[this] { return nowUs++; }};
  QWidget window;
  ViewerDeskOverlay* overlay;
  QList<QPointer<ScriptedViewerController>> created;
};

TEST_F(ViewerHubTest, GridPlacesTwoThreeAndFourTabsInTheirCells) {
  for (int count : {2, 3, 4}) {
    // Each round starts from an empty desk, so count is the exact number of tabs.
    desk.closeAll();
    open(count);
    desk.setLayout(ViewerLayout::Grid);
    ASSERT_NE(hub(), nullptr);
    SessionGrid* body = hub()->body();
    const QList<ViewerScreen*> shown = screens();
    ASSERT_EQ(shown.size(), count);
    // The layout settles on the loop.
    ASSERT_TRUE(pumpUntil([&] {
      // The height check rules out a body that has not been laid out yet, where a match with the
      // computed cell would prove nothing.
      return body->height() > 100 &&
             shown[0]->geometry() == sessionGridCells(count, body->size(), SessionGrid::kGapPx)[0];
    }));
    const QList<QRect> cells = sessionGridCells(count, body->size(), SessionGrid::kGapPx);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(shown[i]->geometry(), cells[i]) << count << " tabs, cell " << i;
      EXPECT_TRUE(shown[i]->isVisible());
      EXPECT_TRUE(shown[i]->isCompact());
      // The tab opened last is the active one: with three tabs that is index 2.
      EXPECT_EQ(shown[i]->isActive(), i == count - 1);
    }
    // Three tabs leave the fourth cell of the grid free, and the filler must cover exactly that
    // cell. With two or four tabs there is no filler.
    EXPECT_EQ(body->fillerRect().isNull(), count != 3);
    if (count == 3) {
      EXPECT_EQ(body->fillerRect(), cells[3]);
    }
  }
}

TEST_F(ViewerHubTest, SwitchingLayoutsKeepsEveryScreen) {
  open(3);
  const QList<ViewerScreen*> before = screens();
  const QList<QPointer<ScriptedViewerController>> controllers = created;
  // Screens are compared by address, so one that was rebuilt would fail even if it looked the
  // same. Three toggles end in the opposite layout from the start, which is why the layout is set
  // outright afterwards.
  for (int round = 0; round < 3; ++round) {
    desk.toggleLayout();
    EXPECT_EQ(screens(), before);
  }
  // Tabs layout: only the active tab's screen is seen, in the full form.
  desk.setLayout(ViewerLayout::Tabs);
  // The third tab is active after opening, so focusing the first also shows that visibility moves
  // with the focus.
  desk.focus(desk.state().tabs()[0].id);
  EXPECT_TRUE(before[0]->isVisible());
  EXPECT_FALSE(before[0]->isCompact());
  EXPECT_FALSE(before[1]->isVisible());
  EXPECT_FALSE(before[2]->isVisible());
  // No further controller was made, and below each one still has a single start and no disposal:
  // changing the layout must not reconnect a session.
  EXPECT_EQ(created.size(), 3);
  for (const auto& controller : controllers) {
    ASSERT_FALSE(controller.isNull());
    EXPECT_EQ(controller->disposed, 0);
    EXPECT_EQ(controller->calls.count(QStringLiteral("start")), 1);
  }
}

TEST_F(ViewerHubTest, MaximizeInTheGridFocusesAndReturnsToTabs) {
  open(2);
  desk.setLayout(ViewerLayout::Grid);
  ViewerScreen* first = screens()[0];
  // The second tab is active at this point, so the click has to move the focus to the first as
  // well as leave the grid.
  QTest::mouseClick(first->findChild<ui::HvIconAction*>(QStringLiteral("viewer.maximize")), Qt::LeftButton);
  EXPECT_EQ(desk.state().layout(), ViewerLayout::Tabs);
  EXPECT_EQ(desk.state().activeId(), desk.state().tabs()[0].id);
  EXPECT_FALSE(first->isCompact());
  EXPECT_FALSE(first->findChild<ui::HvIconAction*>(QStringLiteral("viewer.maximize"))->isVisible());
}

TEST_F(ViewerHubTest, StripControlsFollowTheTabCount) {
  struct Row {
    int tabs;
    const char* addTip;
    bool addEnabled;
    const char* layoutTip;
    bool layoutEnabled;
  };
  // One tab is too few for the grid, two allow both actions, and four reach the limit, which turns
  // off adding but not the layout switch.
  for (const Row& row : {Row{1, "再连一台（1/4）", true, "再连一台后可宫格同时看", false},
                         Row{2, "再连一台（2/4）", true, "宫格同时看", true},
                         Row{4, "已达 4 路上限", false, "宫格同时看", true}}) {
    desk.closeAll();
    open(row.tabs);
    // Fetched anew each round, because closing all tabs also gets rid of the hub and a strip
    // pointer from the round before could dangle.
    TabStrip* strip = hub()->tabStrip();
    EXPECT_EQ(strip->addButton()->toolTip(), QString::fromUtf8(row.addTip));
    EXPECT_EQ(strip->addButton()->actionEnabled(), row.addEnabled);
    EXPECT_EQ(strip->layoutButton()->toolTip(), QString::fromUtf8(row.layoutTip));
    EXPECT_EQ(strip->layoutButton()->actionEnabled(), row.layoutEnabled);
    EXPECT_EQ(strip->homeButton()->toolTip(), "返回主页（保持连接）");
    EXPECT_EQ(strip->chips().size(), row.tabs);
  }
  // The four tabs of the last row are still open, so the grid is available here and the limit
  // applies to the add call below.
  desk.setLayout(ViewerLayout::Grid);
  EXPECT_EQ(hub()->tabStrip()->layoutButton()->toolTip(), "单屏查看");
  // The add control is off at the limit, but its action still refuses with the notice.
  hub()->addConnection();
  EXPECT_EQ(ui::HvNotice::of(&window)->text(), "最多同时控制 4 台设备");
}

TEST_F(ViewerHubTest, ChipsFocusAndCloseTheirTabs) {
  open(3);
  QList<SessionChip*> chips = hub()->tabStrip()->chips();
  ASSERT_EQ(chips.size(), 3);
  EXPECT_TRUE(chips[2]->isActive());
  // No title was given on opening, so the chip shows the code grouped in threes.
  EXPECT_EQ(chips[0]->title(), "111 111 111");
  QTest::mouseClick(chips[0], Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(desk.state().activeId(), desk.state().tabs()[0].id);
  // The chips are read from the strip again after a change, so the checks hold whether or not the
  // strip rebuilds them.
  EXPECT_TRUE(hub()->tabStrip()->chips()[0]->isActive());
  // Guarded before the click. The tab leaves the desk at once, but its controller is deleted later
  // on the loop, so the two are checked in that order.
  QPointer<ScriptedViewerController> closing = created[1];
  QTest::mouseClick(hub()->tabStrip()->chips()[1]->closeButton(), Qt::LeftButton);
  EXPECT_EQ(desk.state().tabs().size(), 2);
  ASSERT_TRUE(test::pumpWithDeletesUntil([&] { return closing.isNull(); }));
  EXPECT_EQ(hub()->tabStrip()->chips().size(), 2);
}

TEST_F(ViewerHubTest, HiddenDeskKeepsConnectionsAndGivesUpTheKeyboard) {
  open(2);
  ScriptedViewerController* active = created[1];
  active->connectSession();
  active->setStatus(ViewerPhase::connected);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(active->input().keysHooked());
  desk.hide();
  EXPECT_FALSE(overlay->isVisible());
  ASSERT_NE(hub(), nullptr);
  EXPECT_FALSE(active->input().keysHooked());
  for (const auto& controller : created) EXPECT_EQ(controller->disposed, 0);
  desk.show();
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(active->input().keysHooked());

  QPointer<ViewerHub> watched = hub();
  desk.closeAll();
  EXPECT_FALSE(overlay->isVisible());
  ASSERT_TRUE(test::pumpWithDeletesUntil([&] { return watched.isNull(); }));
  ASSERT_TRUE(test::pumpWithDeletesUntil([&] { return created[0].isNull() && created[1].isNull(); }));
}

TEST_F(ViewerHubTest, AddConnectionDialogOpensATab) {
  open(1);
  hub()->addConnection();
  // The dialog is looked up by object name under the window, since the hub opens it itself.
  auto* dialog = window.findChild<ui::HvDialog*>(QStringLiteral("viewer.addDialog"));
  ASSERT_NE(dialog, nullptr);
  auto* code = dialog->findChild<QLineEdit*>(QStringLiteral("viewer.addCode"));
  auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("viewer.addPassword"));
  QTest::keyClicks(code, QStringLiteral("987654321"));
  QTest::keyClicks(password, QStringLiteral("secret"));
  // Return in the password field submits the form, and the tab exists straight after, without
  // running the loop. Its title is the grouped form of the typed code.
  QTest::keyClick(password, Qt::Key_Return);
  ASSERT_EQ(desk.state().tabs().size(), 2);
  EXPECT_EQ(desk.state().tabs()[1].deviceCode, QStringLiteral("987654321"));
  EXPECT_EQ(desk.state().tabs()[1].title, QStringLiteral("987 654 321"));
  EXPECT_EQ(desk.state().tabs()[1].password, QStringLiteral("secret"));
}

TEST_F(ViewerHubTest, RouteGateOpensTheTabAfterItsFirstFrameAndGoesHome) {
  // Collects each path the gate navigates to, so the comparison below also catches a second
  // navigation made by then.
  QStringList went;
  ViewerRouteArgs args;
  args.deviceCode = QStringLiteral("123456789");
  args.deviceId = QStringLiteral("dev-1");
  args.password = QStringLiteral("pw");
  auto* gate = new ViewerRouteGate(
      desk, args, [&](const QString& path) { went << path; }, &window);
  // Building the gate opens nothing; the tab appears only after it has been shown and the loop has
  // run.
  EXPECT_TRUE(desk.state().tabs().isEmpty());
  gate->resize(window.size());
  gate->show();
  ASSERT_TRUE(pumpUntil([&] { return !went.isEmpty(); }));
  EXPECT_EQ(went, QStringList{QStringLiteral("/")});
  // By the time the gate has gone home the tab is already on the desk and the desk is visible, so
  // the session shows over the home page.
  ASSERT_EQ(desk.state().tabs().size(), 1);
  EXPECT_EQ(desk.state().tabs()[0].deviceId, QStringLiteral("dev-1"));
  EXPECT_EQ(desk.state().tabs()[0].title, QStringLiteral("123 456 789"));
  EXPECT_TRUE(desk.state().visible());
}

// A build without a media backend: the window comes up, and every way to open a remote machine
// says why it cannot instead of adding a tab that never shows anything.
TEST(ViewerDeskInstallTest, WithoutAMediaBackendOpensAreRefusedWithTheReason) {
  // A machine like the test world's, with no media backend registered.
  QTemporaryDir home;
  const QByteArray previousConfigHome = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  PluginRegistry plugins;
  plugins.add<SecretStore>(QStringLiteral("memory"),
                           [] { return std::make_unique<test::MemorySecretStore>(); });
  AppConfig config;
  config.apiBase = test::sharedCloud().baseUrl();
  config.webBase = config.apiBase;
  auto services = std::make_unique<ServiceContainer>(config, plugins);
  auto context = std::make_unique<ui::AppContext>(*services);
  context->setLocalNetworkServices(false);
  ui::Router router([] { return true; });
  router.declareStandardRoutes();
  auto window = std::make_unique<ui::HalvorenApp>(*context, router);
  ui::installViewerDesk(*window, router, *context);
  ViewerDesk& desk = context->viewerDesk();
  EXPECT_EQ(openRemoteViewer(desk, QStringLiteral("123456789"), QStringLiteral("pw"), QString()),
            std::optional<DeskRefusal>(DeskRefusal::noMediaBackend));
  EXPECT_TRUE(desk.state().tabs().isEmpty());
  window.reset();
  context.reset();
  services.reset();
  qputenv("XDG_CONFIG_HOME", previousConfigHome);
}

}  // namespace
}  // namespace halvoren
