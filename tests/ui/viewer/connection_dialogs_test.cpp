// The two connection dialogs: the add-connection form with its code rule and recents, and the
// LAN scan with its states.
#include "support/event_pump.h"
#include "ui/features/viewer/add_connection_dialog.h"
#include "ui/features/viewer/lan_scan_dialog.h"
#include "ui/viewer/scripted_viewer_controller.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_icon_action.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace halvoren {
namespace {

using test::pumpUntil;

// Drives both dialogs with synthetic keys and clicks over one shown parent window and checks what
// each hands to its callback. The fixture counts the add dialog's callbacks in results and keeps
// the latest draft in result, so a cancel (called with nothing) differs from no call. The LAN test
// keeps its own locals and finishes each scan by hand, which holds the dialog in its scanning
// state while that is checked. Callback results are checked right after the input that causes
// them; events are pumped to await a scan's end or a dialog's deletion.
class ConnectionDialogsTest : public testing::Test {
 protected:
  ConnectionDialogsTest() {
    window.resize(1180, 760);
    window.show();
  }
  AddConnectionDialog* openAdd(QList<RecentRemote> recents = {}) {
    return AddConnectionDialog::open(&window, std::move(recents), [this](std::optional<ConnectDraft> draft) {
      ++results;
      result = std::move(draft);
    });
  }
  QPushButton* connectButton(AddConnectionDialog* d) {
    return d->dialog()->findChild<QPushButton*>(QStringLiteral("viewer.addConnect"));
  }

  QWidget window;
  int results = 0;
  std::optional<ConnectDraft> result;
};

TEST_F(ConnectionDialogsTest, CodeFieldKeepsNineDigitsWhateverIsTypedOrPasted) {
  AddConnectionDialog* d = openAdd();
  QLineEdit* code = d->codeField();
  QTest::keyClicks(code, QStringLiteral("12a3.4 5"));
  // The letter, dot and space typed are dropped; the digits left, 12345, are grouped in threes.
  EXPECT_EQ(code->text(), "123 45");
  EXPECT_EQ(code->cursorPosition(), code->text().size());
  // Emptied first, or the paste would land after the five digits already there.
  code->clear();
  QApplication::clipboard()->setText(QStringLiteral("1234567890"));
  code->paste();
  // Of ten pasted digits the tenth is cut; nine digits plus two spaces make 11 characters, so the
  // cursor ends at 11.
  EXPECT_EQ(code->text(), "123 456 789");
  EXPECT_EQ(code->cursorPosition(), 11);
}

TEST_F(ConnectionDialogsTest, ConnectNeedsBothFieldsAndReturnsTheDraft) {
  AddConnectionDialog* d = openAdd();
  // Turns null when the dialog is destroyed, so the last check can wait for that without holding a
  // dangling pointer.
  QPointer<ui::HvDialog> dialog = d->dialog();
  QTest::keyClicks(d->codeField(), QStringLiteral("123456789"));
  QTest::mouseClick(connectButton(d), Qt::LeftButton);
  EXPECT_EQ(results, 0);
  d->passwordField()->setText(QStringLiteral("  pw1  "));
  QTest::keyClick(d->codeField(), Qt::Key_Enter);
  ASSERT_EQ(results, 1);
  ASSERT_TRUE(result.has_value());
  // The code returns as bare digits and the password trimmed; with no name to give, the grouped
  // code takes the third place.
  EXPECT_EQ(*result, (ConnectDraft{"123456789", "pw1", "123 456 789"}));
  ASSERT_TRUE(test::pumpWithDeletesUntil([&] { return dialog.isNull(); }));
}

TEST_F(ConnectionDialogsTest, RecentRowReturnsItsStoredPassword) {
  AddConnectionDialog* d = openAdd(
      {RecentRemote(QStringLiteral("111222333"), QStringLiteral("stored"), 1, QStringLiteral(" Office ")),
       RecentRemote(QStringLiteral("444555666"), QStringLiteral("other"), 2)});
  ASSERT_NE(d->recentList(), nullptr);
  ASSERT_EQ(d->recentList()->count(), 2);
  // The name, and the code under it only when the name is not the code already.
  auto lines = [&](int row) {
    QStringList texts;
    QWidget* w = d->recentList()->itemWidget(d->recentList()->item(row));
    // Without a row widget the list stays empty, so the comparison fails instead of crashing.
    if (w)
      for (QLabel* label : w->findChildren<QLabel*>()) texts << label->text();
    return texts;
  };
  EXPECT_EQ(lines(0), (QStringList{"Office", "111 222 333"}));
  EXPECT_EQ(lines(1), (QStringList{"444 555 666"}));
  EXPECT_LE(d->recentList()->height(), AddConnectionDialog::kRecentListMaxHeight);
  // Other values in both fields show that a pressed row wins over what was typed.
  d->codeField()->setText(QStringLiteral("999888777"));
  d->passwordField()->setText(QStringLiteral("typed"));
  QListWidgetItem* first = d->recentList()->item(0);
  // An item view takes mouse events on its viewport, and visualItemRect is in that viewport's
  // coordinates.
  QTest::mouseClick(d->recentList()->viewport(), Qt::LeftButton, {},
                    d->recentList()->visualItemRect(first).center());
  ASSERT_EQ(results, 1);
  EXPECT_EQ(*result, (ConnectDraft{"111222333", "stored", "Office"}));
}

TEST_F(ConnectionDialogsTest, CancelReturnsNothingAndNoRecentsMeansNoList) {
  AddConnectionDialog* d = openAdd();
  EXPECT_EQ(d->recentList(), nullptr);
  for (QPushButton* b : d->dialog()->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("取消")) QTest::mouseClick(b, Qt::LeftButton);
  }
  EXPECT_EQ(results, 1);
  // result starts out empty, so the count above is what proves the callback ran.
  EXPECT_FALSE(result.has_value());
}

TEST_F(ConnectionDialogsTest, LanScanShowsProgressThenRowsOrNothingFound) {
  QList<Completer<QList<DiscoveredDevice>>> scans;
  std::optional<DiscoveredDevice> picked;
  int closed = 0;
  LanScanDialog* d = LanScanDialog::open(
      &window,
      [&]() -> Task<QList<DiscoveredDevice>> {
        Completer<QList<DiscoveredDevice>> scan;
        // The copy kept here shares its state with the local one: completing it from the test body
        // ends the wait below.
        scans << scan;
        auto waiting = scan.wait();
        co_return co_await std::move(waiting);
      },
      [&](std::optional<DiscoveredDevice> device) {
        ++closed;
        picked = std::move(device);
      });
  // Opening starts the first scan by itself, before any event is pumped.
  ASSERT_EQ(scans.size(), 1);
  EXPECT_TRUE(d->scanning());
  EXPECT_TRUE(d->rescanButton()->isHidden());
  EXPECT_EQ(d->message()->text(), "正在发送安全 UDP 探测...");
  EXPECT_FALSE(d->dialog()->dismissible());

  scans[0].complete({});
  ASSERT_TRUE(pumpUntil([&] { return !d->scanning(); }));
  EXPECT_EQ(d->message()->text(), "未发现同网段被控端设备。");
  EXPECT_FALSE(d->rescanButton()->isHidden());
  EXPECT_EQ(d->rescanButton()->toolTip(), "重新扫描");

  QTest::mouseClick(d->rescanButton(), Qt::LeftButton);
  // The button calls the same scan function again, adding a second completer.
  ASSERT_EQ(scans.size(), 2);
  EXPECT_TRUE(d->scanning());
  const DiscoveredDevice host{QStringLiteral("123456789"), QStringLiteral("studio"),
                              QStringLiteral("192.168.1.20")};
  scans[1].complete({host});
  ASSERT_TRUE(pumpUntil([&] { return !d->scanning(); }));
  ASSERT_EQ(d->list()->count(), 1);
  QWidget* row = d->list()->itemWidget(d->list()->item(0));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->findChild<QLabel*>("viewer.lanName")->text(), "studio");
  EXPECT_EQ(row->findChild<QLabel*>("viewer.lanDetail")->text(), "192.168.1.20  (识别码: 123456789)");
  QTest::mouseClick(d->list()->viewport(), Qt::LeftButton, {},
                    d->list()->visualItemRect(d->list()->item(0)).center());
  // One call across both scans: the empty result and the rescan left the dialog open, and only the
  // pressed row closed it.
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(picked, host);
}

}  // namespace
}  // namespace halvoren
