#include "ui/features/home/home_screen.h"

#include "core/local_prefs.h"
#include "platform/desktop_access_report.h"
#include "services/host/agent_host.h"
#include "services/service_container.h"
#include "services/viewer/viewer_desk.h"
#include "support/event_pump.h"
#include "support/memory_secret_store.h"
#include "ui/app/app_context.h"
#include "ui/features/home/file_xfer_bar.h"
#include "ui/features/home/recent_row.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui/widgets/hv_notice.h"
#include "ui_support/ui_world.h"
#include "wording/store_wording.h"
#include "wording/wayland_access_wording.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace halvoren::ui {
namespace {

using test::pumpUntil;

FileXferEvent fileEvent(FileXferKind kind, std::optional<QString> name = {},
                        std::optional<QString> path = {}) {
  FileXferEvent e;
  e.kind = kind;
  e.name = std::move(name);
  e.path = std::move(path);
  return e;
}

class HomeScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    window.resize(1100, 760);
    screen = new HomeScreen(*world.context, &window);
    screen->setGeometry(0, 0, 1100, 760);
    window.show();
  }

  // Looks for an existing notice without asking for a new one. A null result means nothing has
  // been shown yet and counts as zero.
  int notices() {
    HvNotice* n = HvNotice::of(&window, false);
    return n ? n->shownCount() : 0;
  }
  QString lastNotice() {
    HvNotice* n = HvNotice::of(&window, false);
    return n ? n->text() : QString();
  }
  QList<RecentRow*> rows() const { return screen->recentsList()->findChildren<RecentRow*>(); }
  // Searches the live widgets on each call, so a row rebuilt after a change is found again.
  // Returns null for an unknown code; callers assert on that before using the row.
  RecentRow* row(const QString& code) const {
    for (RecentRow* r : rows())
      if (r->remote().deviceCode() == code) return r;
    return nullptr;
  }

  // The order matters: members are destroyed in reverse, so the window deletes its child screen
  // while the world whose context the screen was given still exists.
  test::UiWorld world;
  QWidget window;
  HomeScreen* screen = nullptr;
};

TEST_F(HomeScreenTest, PanelsStackBelowNineHundredAndStandSideBySideFrom) {
  // 899 and 900 sit on both sides of the limit, and going from 1200 to 600 checks that the panels
  // also stack again after having been side by side.
  for (int width : {899, 900, 1200, 600}) {
    screen->resize(width, 760);
    // Lets pending layout work run, since the geometry read below would otherwise still belong to
    // the previous width.
    QCoreApplication::processEvents();
    const bool wide = width >= 900;
    EXPECT_EQ(screen->sideBySide(), wide) << width;
    const QRect local = screen->localPanel()->geometry();
    const QRect remote = screen->remotePanel()->geometry();
    if (wide) {
      EXPECT_EQ(local.top(), remote.top()) << width;
      // QRect::right() is the last column inside the panel, so a strict comparison is enough to
      // rule out any overlap.
      EXPECT_LT(local.right(), remote.left()) << width;
    } else {
      EXPECT_LT(local.bottom(), remote.top()) << width;
      EXPECT_EQ(local.height(), 360) << width;
    }
  }
}

TEST_F(HomeScreenTest, TheSameFileEventTwiceGivesOneNotice) {
  // The states come from the test alone; the host's own republishing (its clear) stays out.
  QObject::disconnect(&world.context->agentHost(), &AgentHost::stateChanged, screen,
                      &HomeScreen::applyHostState);
  AgentHostState state;
  state.lastFileEvent = fileEvent(FileXferKind::sent, QStringLiteral("a.txt"));
  screen->applyHostState(state);
  screen->applyHostState(state);
  EXPECT_EQ(notices(), 1);
  EXPECT_EQ(lastNotice(), QStringLiteral("已发送 a.txt"));

  struct Case {
    FileXferEvent event;
    QString message;
  };
  const Case cases[] = {
      {fileEvent(FileXferKind::clipboardReceived), QStringLiteral("已同步对方剪贴板（文本/图片）")},
      {fileEvent(FileXferKind::sent), QStringLiteral("已发送 文件")},
      {fileEvent(FileXferKind::saved, {}, QStringLiteral("/tmp/x.bin")),
       QStringLiteral("已收到文件并保存到 /tmp/x.bin")},
      {fileEvent(FileXferKind::failed), QStringLiteral("文件传输失败：unknown")},
      {fileEvent(FileXferKind::cancelled), QStringLiteral("已取消文件传输")},
  };
  int expected = 1;
  for (const Case& c : cases) {
    state.lastFileEvent = c.event;
    screen->applyHostState(state);
    EXPECT_EQ(notices(), ++expected) << c.message.toStdString();
    EXPECT_EQ(lastNotice(), c.message);
  }
  state.lastFileEvent = fileEvent(FileXferKind::progress);
  screen->applyHostState(state);
  EXPECT_EQ(notices(), expected) << "other kinds say nothing";
}

TEST_F(HomeScreenTest, LocalPanelShowsTheIdentityAndItsActions) {
  // A default state has no device id, code or password, so the panel shows placeholders and the
  // actions that depend on them are disabled or hidden.
  AgentHostState state;
  screen->applyHostState(state);
  EXPECT_EQ(screen->codeDisplay()->text(), QStringLiteral("··· ··· ···"));
  EXPECT_EQ(screen->passwordDisplay()->text(), QStringLiteral("未设置（请点换一个）"));
  EXPECT_FALSE(screen->findChild<HvIconAction*>(QStringLiteral("copyCode"))->actionEnabled());
  EXPECT_FALSE(screen->findChild<QPushButton*>(QStringLiteral("newPassword"))->isEnabled());
  EXPECT_TRUE(screen->findChild<QPushButton*>(QStringLiteral("sendFile"))->isHidden());

  state.deviceId = QStringLiteral("d1");
  state.deviceCode = QStringLiteral("123456789");
  state.devicePassword = QStringLiteral("secret12");
  state.sharing = true;
  state.xferActive = true;
  // Out of range on purpose: the bar must limit the fill to 100.
  state.xferPercent = 140;
  screen->applyHostState(state);
  EXPECT_EQ(screen->codeDisplay()->text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(screen->passwordDisplay()->text(), QStringLiteral("secret12"));
  screen->findChild<HvIconAction*>(QStringLiteral("togglePassword"))->click();
  // One bullet for each of the eight characters of secret12. The password was readable before the
  // click, so the first toggle hides it.
  EXPECT_EQ(screen->passwordDisplay()->text(), QString(8, QChar(0x2022)));
  EXPECT_FALSE(screen->findChild<QPushButton*>(QStringLiteral("sendFile"))->isHidden());
  EXPECT_FALSE(screen->findChild<QPushButton*>(QStringLiteral("hangup"))->isHidden());
  EXPECT_FALSE(screen->fileXferBar()->isHidden());
  EXPECT_EQ(screen->fileXferBar()->line(), QStringLiteral("正在发送 文件"));
  EXPECT_EQ(screen->fileXferBar()->fillPercent(), 100);
  // No input backend in this test: the accessibility banner asks for the permission.
  EXPECT_FALSE(screen->accessibilityBanner()->isHidden());

  screen->findChild<HvIconAction*>(QStringLiteral("copyCode"))->click();
  // The copied code has no grouping spaces, unlike the text on the panel.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("123456789"));
  EXPECT_EQ(lastNotice(), QStringLiteral("已复制识别码"));
}

// On Wayland the home screen says when the platform keeps the host from serving unattended
// (a dialog at every start, a refusal), and says nothing where it does not (GNOME's own API).
TEST(HomeScreenOnWayland, TheBannerSaysWhatThePlatformAllows) {
  struct Fixed final : DesktopAccessReport {
    explicit Fixed(DesktopAccess a) : access(a) {}
    DesktopAccess current() override { return access; }
    DesktopAccess access;
  };
  const DesktopAccess gnome{DesktopAccessBackend::gnomeCompositor, DesktopConsent::notNeeded,
                            DesktopConsent::notNeeded};
  const DesktopAccess portal{DesktopAccessBackend::desktopPortal, DesktopConsent::once,
                             DesktopConsent::everySession};
  const DesktopAccess refused{DesktopAccessBackend::desktopPortal, DesktopConsent::once,
                              DesktopConsent::refused};
  for (const DesktopAccess& access : {gnome, portal, refused}) {
    test::UiWorld world;
    world.plugins.add<DesktopAccessReport>(QStringLiteral("fixed"),
                                           [access] { return std::make_unique<Fixed>(access); });
    QWidget window;
    window.resize(1100, 760);
    auto* screen = new HomeScreen(*world.context, &window);
    screen->setGeometry(0, 0, 1100, 760);
    window.show();
    screen->applyHostState(AgentHostState{});
    EXPECT_EQ(screen->accessibilityBanner()->isHidden(), !access.platformLimits());
    if (!access.platformLimits()) continue;
    QStringList texts;
    for (QLabel* label : screen->accessibilityBanner()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(WaylandAccessWording::homeBanner(access))) << texts.join(u'|').toStdString();
  }
  EXPECT_NE(WaylandAccessWording::homeBanner(portal), WaylandAccessWording::homeBanner(refused));
}

TEST_F(HomeScreenTest, RecentsFillRemoveAndTakeARemark) {
  LocalPrefs& prefs = world.services->localPrefs();
  prefs.rememberRemote(QStringLiteral("111222333"), QStringLiteral("pw1"));
  prefs.rememberRemote(QStringLiteral("192.168.1.5"), QStringLiteral("lanpw"));
  // The remotes were written straight to the preferences, so the screen is told to read them again
  // before the rows are counted.
  screen->reloadRecents();
  ASSERT_EQ(rows().size(), 2);

  RecentRow* lan = row(QStringLiteral("192.168.1.5"));
  ASSERT_NE(lan, nullptr);
  // Emits the row's own signal in place of a tap, so the test doesn't depend on where the row lies
  // in the list.
  emit lan->picked(lan->remote());
  EXPECT_EQ(screen->codeField()->text(), QStringLiteral("192.168.1.5"))
      << "filled by the program: not grouped";
  EXPECT_EQ(screen->passwordField()->text(), QStringLiteral("lanpw"));
  EXPECT_TRUE(world.context->viewerDesk().state().tabs().isEmpty()) << "a tap fills, it does not connect";

  RecentRow* code = row(QStringLiteral("111222333"));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->firstLine(), QStringLiteral("111 222 333"));
  EXPECT_EQ(code->secondLine(), QStringLiteral("•••"));
  // The click has to return while the dialog is still open; a dialog that ran its own blocking
  // loop would keep the next lines from filling it in.
  code->remarkButton()->click();
  auto* dialog = window.findChild<HvDialog*>(QStringLiteral("remarkDialog"));
  ASSERT_NE(dialog, nullptr);
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("remarkField"));
  EXPECT_EQ(field->maxLength(), 32);
  field->setText(QStringLiteral("公司电脑"));
  QTest::keyClick(field, Qt::Key_Return);
  // Fetched again because storing the remark may replace the row widgets, which would leave the
  // earlier pointer dangling.
  RecentRow* renamed = row(QStringLiteral("111222333"));
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->firstLine(), QStringLiteral("公司电脑"));
  // With a remark on the first line, the grouped code moves down in front of the masked password.
  EXPECT_EQ(renamed->secondLine(), QStringLiteral("111 222 333  ·  •••"));
  const QList<RecentRemote> stored = prefs.getRecentRemotes();
  EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const RecentRemote& r) {
    return r.deviceCode() == QStringLiteral("111222333") && r.remark() == QStringLiteral("公司电脑");
  }));

  renamed->removeButton()->click();
  // The removal has to reach both the list on screen and the store, leaving the address as the one
  // entry in each.
  EXPECT_EQ(screen->recents().size(), 1);
  EXPECT_EQ(prefs.getRecentRemotes().size(), 1);
  EXPECT_EQ(screen->recents().first().deviceCode(), QStringLiteral("192.168.1.5"));
}

// The credential storage refusing (a locked keyring): a remark that cannot be stored keeps its
// dialog and text and says so in it.
TEST_F(HomeScreenTest, AStoreFailureKeepsTheRemarkDialogAndItsText) {
  LocalPrefs& prefs = world.services->localPrefs();
  prefs.rememberRemote(QStringLiteral("111222333"), QStringLiteral("pw1"));
  screen->reloadRecents();
  auto* store = dynamic_cast<test::MemorySecretStore*>(&world.services->secretStore());
  ASSERT_NE(store, nullptr);
  store->unavailable = true;
  row(QStringLiteral("111222333"))->remarkButton()->click();
  auto* dialog = window.findChild<HvDialog*>(QStringLiteral("remarkDialog"));
  ASSERT_NE(dialog, nullptr);
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("remarkField"));
  field->setText(QStringLiteral("公司电脑"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(dialog->isOpen());
  EXPECT_EQ(field->text(), QStringLiteral("公司电脑"));
  EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("remarkFailure"))->isVisibleTo(dialog));
  store->unavailable = false;
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_FALSE(dialog->isOpen());
  EXPECT_EQ(row(QStringLiteral("111222333"))->firstLine(), QStringLiteral("公司电脑"));
}

TEST_F(HomeScreenTest, ALockedKeyringGivesNoticesAndKeepsWhatWasTyped) {
  LocalPrefs& prefs = world.services->localPrefs();
  prefs.rememberRemote(QStringLiteral("111222333"), QStringLiteral("pw1"));
  screen->reloadRecents();
  ASSERT_EQ(rows().size(), 1);
  QTest::keyClicks(screen->codeField(), QStringLiteral("987654321"));
  screen->passwordField()->setText(QStringLiteral("typed-pw"));

  auto& secrets = dynamic_cast<test::MemorySecretStore&>(world.services->secretStore());
  secrets.unavailable = true;
  secrets.unavailableReason = SecretStoreUnavailable::Reason::locked;
  row(QStringLiteral("111222333"))->removeButton()->click();
  EXPECT_EQ(lastNotice(), StoreWording::keyringLocked());
  EXPECT_EQ(rows().size(), 1) << "nothing was removed";

  screen->reloadRecents();
  EXPECT_EQ(lastNotice(), StoreWording::recentsLocked());
  EXPECT_TRUE(rows().isEmpty());
  const int shown = notices();
  screen->reloadRecents();
  EXPECT_EQ(notices(), shown) << "one notice per locked spell, not one per reload";
  EXPECT_EQ(screen->codeField()->text(), QStringLiteral("987 654 321"));
  EXPECT_EQ(screen->passwordField()->text(), QStringLiteral("typed-pw"));

  secrets.unavailable = false;
  screen->reloadRecents();
  EXPECT_EQ(rows().size(), 1);
}

TEST_F(HomeScreenTest, ConnectNeedsBothFieldsAndOpensATabWithTheGroupedTitle) {
  // Both fields are still empty, so this gives a notice. The later count of exactly one tab also
  // shows that this call opened none.
  screen->connectRemote();
  EXPECT_EQ(lastNotice(), QStringLiteral("请填写对方识别码和验证码"));
  QTest::keyClicks(screen->codeField(), QStringLiteral("123456789"));
  screen->passwordField()->setText(QStringLiteral("  pw  "));
  QTest::keyClick(screen->passwordField(), Qt::Key_Return);
  const auto& tabs = world.context->viewerDesk().state().tabs();
  ASSERT_EQ(tabs.size(), 1);
  EXPECT_EQ(tabs.first().title, QStringLiteral("123 456 789"));
  EXPECT_FALSE(screen->activeSessionsBar()->isHidden());

  // Only the code is replaced. The password stays in its field, which the second connect needs to
  // get past the check for empty fields.
  screen->codeField()->clear();
  QTest::keyClicks(screen->codeField(), QStringLiteral("192.168.1.5"));
  EXPECT_EQ(screen->codeField()->text(), QStringLiteral("192 .16 8.1 .5"));
  screen->connectRemote();
  ASSERT_EQ(world.context->viewerDesk().state().tabs().size(), 2);
  // Typing split the address into groups of three; removing those three spaces gives 11
  // characters, not nine, so the title shows the plain address.
  EXPECT_EQ(world.context->viewerDesk().state().tabs().last().title, QStringLiteral("192.168.1.5"));
}

}  // namespace
}  // namespace halvoren::ui
