// The desk of open viewer tabs: opening, the tab limit, titles, closing and layouts.
#include "services/viewer/viewer_desk.h"
#include "wording/viewer_wording.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace halvoren {
namespace {

class ViewerDeskTest : public testing::Test {
 protected:
  // Every open happens in the same microsecond unless a test moves time on.
  qint64 nowUs = 1700000000000000;
  // The clock is read through this, so a test can change nowUs after the desk is built.
  ViewerDesk desk{[this] { return nowUs; }};

  // Expects the open to succeed, where nullopt means no refusal, and relies on the opened tab
  // becoming active to return its id.
  QString open(const QString& code, const QString& title = {}) {
    EXPECT_EQ(desk.open(code, std::nullopt, QStringLiteral("pw"), title), std::nullopt);
    return desk.state().active()->id;
  }
  QStringList titles() const {
    QStringList out;
    for (const auto& tab : desk.state().tabs()) out << tab.title;
    return out;
  }
};

TEST(ViewerDeskTitles, FromTitleOrCode) {
  struct Row {
    QString title;
    QString code;
    QString expected;
  };
  for (const Row& row : {Row{"  Office  ", "123456789", "Office"}, Row{"", "123456789", "123 456 789"},
                         Row{"   ", "123456789", "123 456 789"}, Row{"", "", ""},
                         Row{"", "192.168.1.20", "192.168.1.20"}, Row{"", "12345678", "12345678"}}) {
    EXPECT_EQ(ViewerDesk::titleFor(row.title, row.code), row.expected) << row.code.toStdString();
  }
  EXPECT_EQ(ViewerDesk::normalizeCode(QStringLiteral(" 123 456\t789\n")), "123456789");
  EXPECT_EQ(ViewerDesk::normalizeCode(std::nullopt), "");
}

TEST_F(ViewerDeskTest, SameCodeReactivatesItsTabWithThePasswordJustGiven) {
  const QString first = open("123456789");
  open("987654321");
  desk.hide();
  // Each row opens the first code again; the tab keeps one id and takes the password typed last
  // (none typed keeps its own), and counts the reopening, which makes a failed tab retry.
  struct Row {
    QString password;
    QString expected;
  };
  int reopened = 0;
  for (const Row& row : {Row{"other", "other"}, Row{"", "other"}, Row{"third", "third"}}) {
    EXPECT_EQ(desk.open(QStringLiteral("123 456 789"), std::nullopt, row.password, "ignored"), std::nullopt);
    ++reopened;
    ASSERT_EQ(desk.state().tabs().size(), 2);
    EXPECT_EQ(desk.state().activeId(), first);
    EXPECT_TRUE(desk.state().visible());
    EXPECT_EQ(desk.state().tabs()[0].password, row.expected) << row.password.toStdString();
    EXPECT_EQ(desk.state().tabs()[0].reopened, reopened);
    EXPECT_EQ(desk.state().tabs()[1].reopened, 0);
  }
}

TEST_F(ViewerDeskTest, FifthTabIsRefusedWithItsText) {
  for (const char* code : {"111111111", "222222222", "333333333", "444444444"}) open(code);
  const ViewerDeskState before = desk.state();
  QSignalSpy published(&desk, &ViewerDesk::stateChanged);
  EXPECT_EQ(desk.open(QStringLiteral("555555555"), std::nullopt, "pw", {}),
            std::optional<DeskRefusal>(DeskRefusal::tabLimit));
  EXPECT_EQ(desk.state(), before);
  EXPECT_EQ(published.count(), 0);
  // An open tab's code is still reachable at the limit.
  EXPECT_EQ(desk.open(QStringLiteral("111111111"), std::nullopt, "pw", {}), std::nullopt);
  EXPECT_EQ(ViewerWording::addConnection(2, ViewerDesk::kMaxTabs), "再连一台（2/4）");
}

TEST_F(ViewerDeskTest, TabIdsAreUniqueAndNamedAfterCodeOrDevice) {
  open("123 456 789");
  desk.open(QString(), QStringLiteral("dev-7"), "pw", {});
  desk.open(std::nullopt, std::nullopt, "pw", {});
  desk.open(std::nullopt, std::nullopt, "pw", {});  // same microsecond, same empty suffix
  const auto& tabs = desk.state().tabs();
  ASSERT_EQ(tabs.size(), 4);
  EXPECT_EQ(tabs[0].id, "1700000000000000_123456789");
  EXPECT_EQ(tabs[0].deviceCode, "123 456 789");  // kept as given
  EXPECT_EQ(tabs[1].id, "1700000000000000_dev-7");
  EXPECT_EQ(tabs[2].id, "1700000000000000_");
  EXPECT_EQ(tabs[3].id, "1700000000000001_");
  EXPECT_EQ(titles(), (QStringList{"123 456 789", "", "", ""}));
}

TEST_F(ViewerDeskTest, ClosingRules) {
  const QString a = open("111111111");
  const QString b = open("222222222");
  const QString c = open("333333333");
  desk.focus(b);
  desk.close(a);  // not the active one: stays on b
  EXPECT_EQ(desk.state().activeId(), b);
  open("444444444");
  // Tabs are now b, c and the fourth, which is active; closing it leaves c as the last in order.
  desk.close(desk.state().activeId().value());  // the active one: the last remaining takes over
  EXPECT_EQ(desk.state().activeId(), c);

  desk.setLayout(ViewerLayout::Grid);
  desk.hide();
  // An unknown id changes nothing, so the desk stays hidden, whereas closing a real tab below
  // shows it again.
  desk.close(QStringLiteral("unknown"));
  EXPECT_FALSE(desk.state().visible());
  desk.close(c);  // one of two in the grid: back to tabs
  EXPECT_EQ(desk.state().layout(), ViewerLayout::Tabs);
  EXPECT_TRUE(desk.state().visible());
  EXPECT_EQ(desk.state().activeId(), b);

  desk.setLayout(ViewerLayout::Grid);
  desk.close(b);  // the last one: initial state
  EXPECT_EQ(desk.state(), ViewerDeskState());
}

// With no tabs, each of these operations leaves the initial state and publishes nothing. Once tabs
// exist, hiding keeps them, and show, toggleLayout and focus each bring a hidden desk back.
TEST_F(ViewerDeskTest, VisibilityAndLayoutOperations) {
  QSignalSpy published(&desk, &ViewerDesk::stateChanged);
  desk.setLayout(ViewerLayout::Grid);
  desk.toggleLayout();
  desk.show();
  desk.focus(QStringLiteral("nothing"));
  desk.hide();
  EXPECT_EQ(published.count(), 0);
  EXPECT_EQ(desk.state(), ViewerDeskState());

  const QString a = open("111111111");
  open("222222222");
  desk.hide();
  EXPECT_EQ(desk.state().tabs().size(), 2);
  EXPECT_FALSE(desk.state().visible());
  desk.show();
  EXPECT_TRUE(desk.state().visible());
  desk.hide();
  desk.toggleLayout();
  EXPECT_EQ(desk.state().layout(), ViewerLayout::Grid);
  EXPECT_TRUE(desk.state().visible());
  desk.toggleLayout();
  EXPECT_EQ(desk.state().layout(), ViewerLayout::Tabs);
  desk.hide();
  desk.focus(a);
  EXPECT_TRUE(desk.state().visible());
  EXPECT_EQ(desk.state().activeIndex(), 0);

  // Switches to the grid first, so closeAll has a changed layout to reset as well as the tabs.
  desk.toggleLayout();
  desk.closeAll();
  EXPECT_EQ(desk.state(), ViewerDeskState());
  EXPECT_EQ(desk.state().active(), std::nullopt);
  // The index is 0 even without tabs, so it does not prove that a tab exists; active() does.
  EXPECT_EQ(desk.state().activeIndex(), 0);
}

// With both a code and a device id given, the id is stored on the tab while the empty title falls
// back to the code.
TEST_F(ViewerDeskTest, OpenRemoteViewerPassesTheDeviceId) {
  EXPECT_EQ(openRemoteViewer(desk, QStringLiteral("192.168.1.20"), "pw", {}, QStringLiteral("dev-1")),
            std::nullopt);
  const auto tab = desk.state().active();
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->deviceId, "dev-1");
  EXPECT_EQ(tab->title, "192.168.1.20");
}

}  // namespace
}  // namespace halvoren
