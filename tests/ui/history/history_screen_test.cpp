// The history screen and its dialogs on a real preferences store (memory credential storage),
// off screen.
#include "ui/features/history/history_screen.h"

#include "core/async/manual_clock.h"
#include "core/local_prefs.h"
#include "services/viewer/viewer_desk.h"
#include "support/event_pump.h"
#include "support/memory_secret_store.h"
#include "ui/features/history/history_dialogs.h"
#include "ui/features/history/history_text.h"
#include "ui/features/history/history_wording.h"
#include "ui/features/history/screenshot_preview.h"
#include "ui/features/history/screenshot_tile.h"
#include "ui/features/history/screenshots_dialog.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui/widgets/hv_notice.h"
#include "wording/store_wording.h"
#include "wording/viewer_wording.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

using ui::HistoryRow;
using ui::HistoryScreen;
using ui::HvDialog;
using ui::HvNotice;
using Action = HistoryRow::Action;

// 2024-03-07 in milliseconds since the epoch; the clock starts at 0 so the first entry has no time.
constexpr qint64 kMarch2024Ms = 1'709'800'000'000;

// Puts the screen in a window of its own, on a preferences file in a temporary folder, with
// credentials in memory and a clock moved by hand. A test usually seeds prefs, then calls open(),
// which builds the screen and waits for its first load. The helpers that reach rows need that call
// first, since screen is null until then.
class HistoryScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs = std::make_unique<LocalPrefs>(dir.filePath("prefs.ini"), secrets, clock);
    window.resize(1180, 760);
    // The layout belongs to the window it is given as parent; open() gets it back through
    // window.layout().
    new QVBoxLayout(&window);
    window.show();
  }

  // A history of three: a LAN address with no time, a device with remark and note, one without.
  void seedHistory() {
    // The clock still reads 0 here, which the row later shows as an unknown time.
    prefs->rememberRemote("10.0.0.7", "lan");
    clock.advance(Ms(kMarch2024Ms));
    prefs->rememberRemote("987654321", "zz9");
    // One minute apart, so newest first the order is 123456789, 987654321, 10.0.0.7. Tests that
    // read getConnectionHistory()[1] count on 987654321 standing there.
    clock.advance(Ms(60'000));
    prefs->rememberRemote("123456789", "Secret1");
    prefs->updateRemoteRemark("123456789", "Office PC");
    prefs->updateRemoteNote("123456789", "door code 42");
  }

  // Writes a real image file, so that tiles and previews have something to load and a deletion has
  // a file to remove.
  QString picture(const QString& name) {
    const QString path = dir.filePath(name);
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(path));
    return path;
  }

  HistoryScreen& open() {
    screen = new HistoryScreen(*prefs, desk, &window);
    // Connected before any event is processed, so the first load is counted as well and loads is 1
    // when open() returns.
    QObject::connect(screen, &HistoryScreen::loaded, screen, [this] { ++loads; });
    window.layout()->addWidget(screen);
    // Holds only because the load is still under way when the constructor returns; the checks must
    // stay ahead of the pump.
    EXPECT_TRUE(screen->loading());
    EXPECT_EQ(screen->countLine(), HistoryWording::loading());
    EXPECT_TRUE(pumpUntil([&] { return !screen->loading() && screen->rowsComplete(); }));
    return *screen;
  }

  // Until a load after the `before`-th one has finished and its rows are all on screen.
  void reloadedAfter(int before) {
    // The caller reads `loads` before the action that reloads. Read afterwards, it could already
    // include that load, and the wait would run out.
    EXPECT_TRUE(pumpUntil([&] { return loads > before && screen->rowsComplete(); }));
  }

  // The first open dialog among the window's children, or null. With two open at once it does not
  // say which one comes back, so such a test looks them up by name.
  HvDialog* dialog() const {
    for (HvDialog* d : window.findChildren<HvDialog*>())
      if (d->isOpen()) return d;
    return nullptr;
  }
  void press(HvDialog* d, const QString& text) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->text() == text) return b->click();
    // A missing button fails the test here, instead of letting it go on as if the press had
    // happened.
    ADD_FAILURE() << "no button " << text.toStdString();
  }
  // Empty both when there is no notice and when it has stopped showing, so an old text is not
  // mistaken for a current one.
  QString notice() {
    HvNotice* n = HvNotice::of(&window, false);
    return n && n->showing() ? n->text() : QString();
  }
  // An ASSERT in a helper leaves only the helper: the test goes on after a missing row, with the
  // failure recorded.
  void trigger(const QString& code, Action action) {
    HistoryRow* row = screen->rowFor(code);
    ASSERT_TRUE(row) << code.toStdString();
    // Connecting has a button of its own instead of an icon action, so it is handled before the
    // icon lookup.
    if (action == Action::connect) return row->connectButton()->click();
    ASSERT_TRUE(row->iconAction(action));
    // Emits the signal itself, so the result does not depend on where the icon lies or whether it
    // is scrolled into view.
    emit row->iconAction(action)->triggered();
  }
  // Covers only the rows made so far, which in a long history is fewer than the entries.
  QStringList codes() const {
    QStringList out;
    for (HistoryRow* r : screen->rows()) out << r->entry().deviceCode();
    return out;
  }

  // Destruction runs from the bottom up: the window goes first and takes the screen with it, while
  // the desk and the preferences the screen was built on still exist.
  QTemporaryDir dir;
  MemorySecretStore secrets;
  ManualClock clock{0};
  std::unique_ptr<LocalPrefs> prefs;
  ViewerDesk desk;
  QWidget window;
  // Owned by the window as its child.
  HistoryScreen* screen = nullptr;
  // Finished loads in this test. It keeps counting when a second screen is opened, so compare it
  // with an earlier reading.
  int loads = 0;
};

TEST_F(HistoryScreenTest, EmptyHistoryAndANoMatchSearchSayDifferentThings) {
  open();
  EXPECT_EQ(screen->countLine(), HistoryWording::countLine(0));
  // The literal fixes the sentence itself, which a comparison with HistoryWording alone would not.
  EXPECT_EQ(screen->countLine(), QStringLiteral("共 0 条，记录全部成功连接过的设备。"));
  // isVisibleTo() tells whether the button itself is hidden, whatever the state of the window.
  EXPECT_FALSE(screen->clearButton()->isVisibleTo(&window));
  EXPECT_EQ(screen->emptyText(), HistoryWording::emptyHistory());

  seedHistory();
  // The entries were written behind the screen's back, so it has to be told to read again. open()
  // was load 1, and the wait is for the one after it.
  screen->load();
  reloadedAfter(1);
  EXPECT_EQ(screen->countLine(), HistoryWording::countLine(3));
  EXPECT_TRUE(screen->clearButton()->isVisibleTo(&window));
  EXPECT_EQ(screen->emptyText(), QString());
  screen->searchField()->setText("no such device");
  ASSERT_TRUE(pumpUntil([&] { return screen->rowsComplete(); }));
  EXPECT_EQ(screen->emptyText(), HistoryWording::noMatch());
  EXPECT_EQ(screen->countLine(), HistoryWording::countLine(3));  // the whole history, not the matches
  // The stored code has no spaces: "123 4" matches 123456789 only if the search drops the space
  // and looks for 1234.
  screen->searchField()->setText("123 4");
  ASSERT_TRUE(pumpUntil([&] { return screen->rowsComplete(); }));
  EXPECT_EQ(codes(), QStringList{"123456789"});
  // Matches the remark "Office PC", so the spaces around the word and the case of its letters must
  // not count.
  screen->searchField()->setText(" office ");
  ASSERT_TRUE(pumpUntil([&] { return screen->rowsComplete(); }));
  EXPECT_EQ(codes(), QStringList{"123456789"});
}

TEST_F(HistoryScreenTest, RowsShowTitleDetailsAndTheActionsThatApply) {
  seedHistory();
  const QString shot = picture("shot.png");
  prefs->addScreenshot("987654321", shot);
  open();
  EXPECT_EQ(codes(), (QStringList{"123456789", "987654321", "10.0.0.7"}));

  struct Case {
    QString code;
    QString detail;
    bool screenshots;
    QString noteIcon;
    QString remarkIcon;
  };
  const QList<RecentRemote> history = prefs->getConnectionHistory();
  // A row with a remark has that as its title, so its detail line starts with the grouped code;
  // the others leave the code out of it. The dots match the password's length: seven for
  // "Secret1", three for "zz9" and "lan".
  const Case cases[] = {
      {"123456789", "123 456 789  ·  •••••••  ·  " + historyTimeText(history[0].lastUsedAt()), false,
       "note_filled", "pencil"},
      {"987654321", "•••  ·  " + historyTimeText(kMarch2024Ms), true, "note", "bookmark_plus"},
      {"10.0.0.7", "•••  ·  " + HistoryWording::unknownTime(), false, "note", "bookmark_plus"},
  };
  for (const Case& c : cases) {
    HistoryRow* row = screen->rowFor(c.code);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detailText(), c.detail) << c.code.toStdString();
    // The action exists only on a row with screenshots on record; on the others the lookup gives
    // null.
    EXPECT_EQ(row->iconAction(Action::viewScreenshots) != nullptr, c.screenshots) << c.code.toStdString();
    EXPECT_EQ(row->iconAction(Action::note)->iconName(), c.noteIcon);
    EXPECT_EQ(row->iconAction(Action::remark)->iconName(), c.remarkIcon);
    EXPECT_EQ(row->iconAction(Action::copyCode)->toolTip(), HistoryWording::copyCode());
    EXPECT_EQ(row->iconAction(Action::remove)->toolTip(), HistoryWording::remove());
    EXPECT_EQ(row->connectButton()->text(), HistoryWording::connect());
  }
  EXPECT_EQ(screen->rowFor("123456789")->entry().title(), "Office PC");
}

TEST_F(HistoryScreenTest, ConnectOpensTheViewerAndShowsARefusal) {
  seedHistory();
  open();
  // Read before the click, because connecting makes the screen load its list again.
  int before = loads;
  trigger("123456789", Action::connect);
  ASSERT_TRUE(pumpUntil([&] { return desk.state().tabs().size() == 1; }));
  reloadedAfter(before);
  const ViewerTab tab = desk.state().tabs()[0];
  EXPECT_EQ(tab.deviceCode, "123456789");
  EXPECT_EQ(tab.password, "Secret1");
  EXPECT_EQ(tab.title, "Office PC");
  // Tapping the row outside its buttons connects too.
  before = loads;
  // The point lies near the row's top left corner, away from the buttons.
  QTest::mouseClick(screen->rowFor("987654321"), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(pumpUntil([&] { return desk.state().tabs().size() == 2; }));
  reloadedAfter(before);
  // With the tab limit reached the refusal is shown and the list is read again all the same.
  (void)desk.open(QStringLiteral("111111111"), std::nullopt, "p", "a");
  (void)desk.open(QStringLiteral("222222222"), std::nullopt, "p", "b");
  before = loads;
  trigger("10.0.0.7", Action::connect);
  ASSERT_TRUE(pumpUntil([&] { return notice() == ViewerWording::tabLimitReached(); }));
  reloadedAfter(before);
  // Two tabs opened from the rows and two opened directly make four; the refused one added
  // nothing.
  EXPECT_EQ(desk.state().tabs().size(), 4);
}

TEST_F(HistoryScreenTest, CopyPutsTheGroupedCodeOnTheClipboard) {
  seedHistory();
  open();
  trigger("987654321", Action::copyCode);
  // The clipboard gets the code in groups of three, not the plain digits kept in the history.
  EXPECT_EQ(QApplication::clipboard()->text(), "987 654 321");
  EXPECT_EQ(notice(), HistoryWording::codeCopied());
}

TEST_F(HistoryScreenTest, RemarkAndNoteDialogsKeepTheirLimitsAndSaveOnlyOnSave) {
  seedHistory();
  open();
  trigger("987654321", Action::remark);
  HvDialog* d = dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->titleLabel()->text(), HistoryWording::remarkTitle());
  auto* field = d->findChild<QLineEdit*>("remarkField");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->maxLength(), ui::HistoryDialogs::kRemarkLimit);
  EXPECT_EQ(field->placeholderText(), HistoryWording::remarkHint());
  field->setText(QString(40, QLatin1Char('r')));  // a paste past the limit is cut
  // The number is written out here, so a change of kRemarkLimit shows up in this test as well as
  // in the counter's text.
  EXPECT_EQ(field->text().size(), 32);
  EXPECT_EQ(d->findChild<QLabel*>("fieldCounter")->text(), "32/32");
  press(d, HistoryWording::cancel());
  // Entry 1 is 987654321, the second newest. Cancelling has left its remark empty.
  EXPECT_EQ(prefs->getConnectionHistory()[1].remark(), QString());

  trigger("987654321", Action::remark);
  field = dialog()->findChild<QLineEdit*>("remarkField");
  field->setText("Home box");
  // In the one-line remark field Return saves; in the note further down it starts a new line.
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return screen->rowsComplete(); }));
  EXPECT_EQ(prefs->getConnectionHistory()[1].remark(), "Home box");
  EXPECT_EQ(screen->rowFor("987654321")->iconAction(Action::remark)->iconName(), "pencil");

  trigger("987654321", Action::note);
  d = dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->titleLabel()->text(), HistoryWording::noteTitle());
  auto* note = d->findChild<QPlainTextEdit*>("noteField");
  ASSERT_TRUE(note);
  note->setPlainText(QString(ui::HistoryDialogs::kNoteLimit, QLatin1Char('n')));
  EXPECT_EQ(note->toPlainText().size(), ui::HistoryDialogs::kNoteLimit);
  // The key has to arrive at the end of a full field, and setPlainText() leaves the cursor at the
  // start.
  note->moveCursor(QTextCursor::End);
  QTest::keyClick(note, Qt::Key_X);  // refused: the field is full
  EXPECT_EQ(note->toPlainText().size(), ui::HistoryDialogs::kNoteLimit);
  note->setPlainText("line one");
  // Without this the new line and "line two" would be typed in front of "line one".
  note->moveCursor(QTextCursor::End);
  QTest::keyClick(note, Qt::Key_Return);  // a new line, not a save
  QTest::keyClicks(note, "line two");
  EXPECT_TRUE(dialog());
  press(d, HistoryWording::save());
  ASSERT_TRUE(pumpUntil([&] { return notice() == HistoryWording::noteSaved(); }));
  // Read back from the preferences, so this covers the stored text with its line break and not
  // just the editor.
  EXPECT_EQ(prefs->getConnectionHistory()[1].note(), "line one\nline two");
  EXPECT_EQ(screen->rowFor("987654321")->iconAction(Action::note)->iconName(), "note_filled");

  // A note of exactly the limit is kept whole.
  trigger("987654321", Action::note);
  dialog()
      ->findChild<QPlainTextEdit*>("noteField")
      ->setPlainText(QString(ui::HistoryDialogs::kNoteLimit, 'm'));
  press(dialog(), HistoryWording::save());
  EXPECT_EQ(prefs->getConnectionHistory()[1].note().size(), ui::HistoryDialogs::kNoteLimit);
}

// The credential storage failing (a locked keyring): a history that cannot be read says so instead
// of looking empty; a note, a remark, a delete or a clear that cannot be stored says so, and the
// editors stay open with every character typed.
TEST_F(HistoryScreenTest, StoreFailuresSaySoAndKeepWhatWasTyped) {
  seedHistory();
  // Set before open(), so the very first read of the history fails.
  secrets.unavailable = true;
  // The reason selects the message: the checks below expect the wording for a locked keyring.
  secrets.unavailableReason = SecretStoreUnavailable::Reason::locked;
  open();
  EXPECT_EQ(screen->emptyText(), HistoryWording::historyUnreadable());
  secrets.unavailable = false;
  // Removed by hand so that the next open() does not leave two screens in the window. A deleted
  // child takes itself off its parent, so the window does not delete it again.
  delete screen;
  open();
  ASSERT_FALSE(screen->rows().isEmpty());

  // The rows are loaded by now, so from here on it is the saving that fails.
  secrets.unavailable = true;
  const QString typed(30000, QLatin1Char('t'));
  trigger("987654321", Action::note);
  HvDialog* note = dialog();
  ASSERT_TRUE(note);
  note->findChild<QPlainTextEdit*>("noteField")->setPlainText(typed);
  press(note, HistoryWording::save());
  EXPECT_EQ(notice(), StoreWording::keyringLocked());
  EXPECT_TRUE(note->isOpen());
  EXPECT_EQ(note->findChild<QPlainTextEdit*>("noteField")->toPlainText(), typed);
  // The store is back: the same press keeps it and closes.
  secrets.unavailable = false;
  // Nothing is typed again: the dialog that stayed open still holds the whole note.
  press(note, HistoryWording::save());
  EXPECT_FALSE(note->isOpen());
  EXPECT_EQ(prefs->getConnectionHistory()[1].note(), typed);

  secrets.unavailable = true;
  trigger("987654321", Action::remark);
  HvDialog* remark = dialog();
  auto* field = remark->findChild<QLineEdit*>("remarkField");
  field->setText("Lab box");
  // Here the save comes from the Return key instead of the button, and a failure has to keep the
  // dialog open just the same.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(remark->isOpen());
  EXPECT_EQ(field->text(), "Lab box");
  press(remark, HistoryWording::cancel());

  // A notice still showing from before could carry the same words and satisfy the next check, so
  // it is hidden first.
  if (HvNotice* n = HvNotice::of(&window, false)) n->hide();
  trigger("987654321", Action::remove);
  press(dialog(), HistoryWording::remove());
  EXPECT_EQ(notice(), StoreWording::keyringLocked());
  if (HvNotice* n = HvNotice::of(&window, false)) n->hide();
  screen->clearButton()->click();
  press(dialog(), HistoryWording::clear());
  EXPECT_EQ(notice(), StoreWording::keyringLocked());
  // Neither the failed delete nor the failed clear may take a row off the screen.
  EXPECT_EQ(screen->rows().size(), 3);
  secrets.unavailable = false;
}

// Escape or a tap in the margin of an edited note asks first; "继续编辑" keeps every character,
// "放弃" closes without saving. An untouched note closes at once as before.
TEST_F(HistoryScreenTest, AnEditedNoteAsksBeforeEscapeOrTheMarginThrowItAway) {
  seedHistory();
  open();
  // The note and the question about it are open together, so each is found by its object name;
  // dialog() could return either.
  auto named = [&](const char* name) -> HvDialog* {
    for (HvDialog* d : window.findChildren<HvDialog*>(QString::fromLatin1(name)))
      if (d->isOpen()) return d;
    return nullptr;
  };
  auto openDialogs = [&] {
    int n = 0;
    for (HvDialog* d : window.findChildren<HvDialog*>()) n += d->isOpen();
    return n;
  };
  trigger("987654321", Action::note);
  HvDialog* note = dialog();
  ASSERT_TRUE(note);
  auto* field = note->findChild<QPlainTextEdit*>("noteField");
  const QString typed(20000, QLatin1Char('w'));
  field->setPlainText(typed);
  // Both ways out are tried on the same note: "继续编辑" returns to it with the text unchanged, ready
  // for the second try.
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "escape" : "margin");
    if (escape) {
      QTest::keyClick(note, Qt::Key_Escape);
    } else {
      QTest::mouseClick(note, Qt::LeftButton, {}, QPoint(4, 4));
    }
    HvDialog* ask = named("discardNote");
    ASSERT_TRUE(ask);
    EXPECT_TRUE(note->isOpen());
    press(ask, HistoryWording::keepEditing());
    EXPECT_TRUE(note->isOpen());
    EXPECT_EQ(field->toPlainText(), typed);
  }
  QTest::keyClick(note, Qt::Key_Escape);
  press(named("discardNote"), HistoryWording::discard());
  // One answer closes both dialogs, the question and the note beneath it.
  EXPECT_EQ(openDialogs(), 0);
  EXPECT_EQ(prefs->getConnectionHistory()[1].note(), QString());

  trigger("987654321", Action::note);
  // Nothing was typed this time, so Escape must not bring up the question.
  QTest::keyClick(dialog(), Qt::Key_Escape);
  EXPECT_EQ(openDialogs(), 0) << "an untouched note closes without a question";
}

TEST_F(HistoryScreenTest, DeleteOnlyOnConfirmationAndClearAll) {
  seedHistory();
  open();
  trigger("987654321", Action::remove);
  HvDialog* d = dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->titleLabel()->text(), HistoryWording::removeTitle());
  // Tapping outside the dialog keeps the entry.
  QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(4, 4));
  // A click in the margin dismisses this dialog at once, as there is no typed text to lose.
  EXPECT_FALSE(dialog());
  EXPECT_EQ(prefs->getConnectionHistory().size(), 3);
  trigger("987654321", Action::remove);
  press(dialog(), HistoryWording::remove());
  // rowsComplete() can still be true of the old rows, so the wait also asks for the deleted row to
  // be gone.
  ASSERT_TRUE(pumpUntil([&] { return screen->rowsComplete() && screen->rowFor("987654321") == nullptr; }));
  EXPECT_EQ(prefs->getConnectionHistory().size(), 2);
  EXPECT_EQ(screen->countLine(), HistoryWording::countLine(2));

  screen->clearButton()->click();
  d = dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->titleLabel()->text(), HistoryWording::clearTitle());
  press(d, HistoryWording::cancel());
  // Two entries are left after the delete, and cancelling the clear keeps both.
  EXPECT_EQ(prefs->getConnectionHistory().size(), 2);
  screen->clearButton()->click();
  press(dialog(), HistoryWording::clear());
  ASSERT_TRUE(pumpUntil([&] { return screen->rowsComplete(); }));
  EXPECT_TRUE(prefs->getConnectionHistory().isEmpty());
  EXPECT_EQ(screen->emptyText(), HistoryWording::emptyHistory());
  EXPECT_FALSE(screen->clearButton()->isVisibleTo(&window));
}

// Escape typed as a person types it (to whatever has the focus) closes the preview, then the
// grid under it.
TEST_F(HistoryScreenTest, EscapeClosesThePreviewThenTheGrid) {
  seedHistory();
  prefs->setScreenshots("987654321", {QJsonObject{{"path", picture("one.png")}, {"time", 1000}}});
  open();
  // Key presses go to the focus widget, and an inactive window may leave the application without
  // one.
  window.activateWindow();
  trigger("987654321", Action::viewScreenshots);
  // Closing may delete the dialog or only hide it. A QPointer lets the checks below accept either.
  QPointer<ui::ScreenshotsDialog> shots = window.findChild<ui::ScreenshotsDialog*>();
  ASSERT_TRUE(shots);
  QTest::mouseClick(shots->tiles()[0], Qt::LeftButton, {}, QPoint(20, 20));
  QPointer<ui::ScreenshotPreview> preview = window.findChild<ui::ScreenshotPreview*>();
  ASSERT_TRUE(preview);
  // Asks for the focus widget on each call, so the second Escape works only if the focus returned
  // to the grid when the preview closed.
  auto escape = [] {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Escape);
  };
  escape();
  EXPECT_TRUE(preview.isNull() || !preview->isVisible());
  // The first Escape must stop at the preview and not close the grid as well.
  EXPECT_TRUE(shots && shots->isVisible());
  escape();
  EXPECT_TRUE(shots.isNull() || !shots->isVisible());
}

TEST_F(HistoryScreenTest, ScreenshotsNewestFirstDeletionRemovesFileAndRecord) {
  seedHistory();
  const QString older = picture("older.png");
  const QString newer = picture("newer.png");
  // Only a path: no file is ever written there.
  const QString missing = dir.filePath("missing.png");
  // Stored out of time order on purpose.
  prefs->setScreenshots("987654321", {QJsonObject{{"path", newer}, {"time", 3000}},
                                      QJsonObject{{"path", older}, {"time", 1000}},
                                      QJsonObject{{"path", missing}, {"time", 2000}}});
  open();
  // Counts records, not files, so the missing picture is included.
  EXPECT_EQ(screen->screenshotCount("987654321"), 3);
  EXPECT_FALSE(screen->rowFor("123456789")->iconAction(Action::viewScreenshots));
  trigger("987654321", Action::viewScreenshots);
  auto* shots = window.findChild<ui::ScreenshotsDialog*>();
  ASSERT_TRUE(shots);
  EXPECT_EQ(shots->title(), "987 654 321 的截屏");
  QStringList order;
  for (ui::ScreenshotTile* t : shots->tiles()) order << screenshotPath(t->record());
  // By their times 3000, 2000 and 1000, newest first, whatever order they were stored in.
  EXPECT_EQ(order, (QStringList{newer, missing, older}));
  // Tiles are 1.6 times as wide as tall, three to a row.
  const QRect first = shots->tiles()[0]->geometry();
  // Sizes are whole pixels, so the ratio can miss 1.6 by a little.
  EXPECT_NEAR(first.width() / double(first.height()), 1.6, 0.02);
  EXPECT_EQ(shots->tiles()[1]->geometry().top(), first.top());
  EXPECT_GT(shots->tiles()[1]->geometry().left(), first.right());

  // The missing file shows as broken in the grid and in the preview.
  shots->grab();
  ASSERT_TRUE(pumpUntil([&] {
    // Painted again on each round, so a tile that settles its picture while painting gets the
    // chance to find the file missing.
    shots->grab();
    return shots->tiles()[1]->broken();
  }));
  QTest::mouseClick(shots->tiles()[1], Qt::LeftButton, {}, QPoint(20, 20));
  auto* preview = window.findChild<ui::ScreenshotPreview*>();
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->broken());
  preview->closeButton()->click();
  QTest::mouseClick(shots->tiles()[0], Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_TRUE(pumpUntil([&] {
    // The preview closed just before can still be a child of the window, so only a visible one
    // counts.
    for (auto* p : window.findChildren<ui::ScreenshotPreview*>())
      if (p->isVisible()) return true;
    return false;
  }));
  for (auto* p : window.findChildren<ui::ScreenshotPreview*>()) {
    if (!p->isVisible()) continue;
    EXPECT_FALSE(p->broken());
    // An angle delta of 240 is two ordinary wheel notches of 120 each, turned over the middle of
    // the picture.
    QWheelEvent zoomIn(QPointF(p->width() / 2.0, p->height() / 2.0),
                       p->mapToGlobal(QPointF(p->rect().center())), QPoint(), QPoint(0, 240), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(p, &zoomIn);
    EXPECT_GT(p->zoom(), 1.0);
    // A drag of 40 pixels right and 20 down. It comes after the zoom, once the picture is larger
    // than it was at first.
    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(p, QPoint(340, 320));
    QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(340, 320));
    EXPECT_NE(p->pan(), QPointF());
    p->close();
  }

  // Deleting removes the file and the record, newest order kept; a missing file still goes.
  emit shots->tiles()[0]->deleteAction()->triggered();
  ASSERT_TRUE(pumpUntil([&] { return shots->records().size() == 2; }));
  EXPECT_FALSE(QFile::exists(newer));
  // The first tile is now the one whose file is missing: there is nothing on disk to remove, but
  // its record must still go.
  emit shots->tiles()[0]->deleteAction()->triggered();
  ASSERT_TRUE(pumpUntil([&] { return shots->records().size() == 1; }));
  // Read from the store, to show that the deletions reached it and not only the open dialog.
  const QList<QJsonObject> stored = prefs->getScreenshots("987654321");
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(screenshotPath(stored[0]), older);
  emit shots->tiles()[0]->deleteAction()->triggered();
  ASSERT_TRUE(pumpUntil([&] { return shots->records().isEmpty(); }));
  EXPECT_FALSE(QFile::exists(older));
  EXPECT_TRUE(prefs->getScreenshots("987654321").isEmpty());
  EXPECT_TRUE(shots->tiles().isEmpty());

  // Closing reloads: the action is gone from the row.
  const int before = loads;
  // The row was built when there were three records, and it changes only with the load that
  // closing starts.
  shots->close();
  reloadedAfter(before);
  EXPECT_FALSE(screen->rowFor("987654321")->iconAction(Action::viewScreenshots));
}

TEST_F(HistoryScreenTest, AListWithoutScreenshotsSaysSo) {
  seedHistory();
  const QString shot = picture("gone.png");
  prefs->addScreenshot("987654321", shot);
  open();
  // The list emptied after the screen was loaded.
  prefs->setScreenshots("987654321", {});
  // The row still has its icon from the earlier load, so the press has to look at the store again
  // to find nothing there.
  trigger("987654321", Action::viewScreenshots);
  EXPECT_EQ(notice(), HistoryWording::noScreenshotRecords());
  EXPECT_FALSE(window.findChild<ui::ScreenshotsDialog*>());
}

TEST_F(HistoryScreenTest, ALongHistoryMakesRowsOnlyAsFarAsItIsScrolled) {
  // Fills the history to its limit with distinct nine-digit codes. Only the first 200 get a
  // screenshot record, 100000000 to 100000199, which is why the counts below differ between
  // 100000199 and 100000200.
  for (int i = 0; i < LocalPrefs::kMaxHistory; ++i) {
    const QString code = QStringLiteral("%1").arg(100000000 + i);
    prefs->rememberRemote(code, "pw");
    // These files are never written; the counts need only the records.
    if (i < 200) prefs->addScreenshot(code, dir.filePath(QStringLiteral("s%1.png").arg(i)));
  }
  open();
  EXPECT_EQ(screen->countLine(), HistoryWording::countLine(LocalPrefs::kMaxHistory));
  EXPECT_EQ(screen->screenshotCount("100000199"), 1);
  EXPECT_EQ(screen->screenshotCount("100000200"), 0);
  const qsizetype firstPage = screen->rows().size();
  // At least one page of rows, but not the whole history, or there would be nothing left to add by
  // scrolling.
  EXPECT_GE(firstPage, HistoryScreen::kPageRows);
  EXPECT_LT(firstPage, LocalPrefs::kMaxHistory);
  // Scrolled to the end, the next page follows, in order.
  auto* bar = screen->findChild<QScrollArea*>()->verticalScrollBar();
  bar->setValue(bar->maximum());
  // rowsComplete() is already true for the first page, so the wait also needs the number of rows
  // to grow.
  ASSERT_TRUE(pumpUntil([&] { return screen->rowsComplete() && screen->rows().size() > firstPage; }));
  const QList<HistoryRow*> rows = screen->rows();
  // The first row of the second page is checked against the history entry at the same index, so a
  // gap or a repeat where the pages meet would show.
  EXPECT_EQ(rows[firstPage]->entry().deviceCode(), screen->history()[firstPage].deviceCode());
  // A search works on the whole history, not only the rows made so far.
  screen->searchField()->setText("100000003");
  ASSERT_TRUE(pumpUntil([&] { return screen->rowsComplete(); }));
  EXPECT_EQ(codes(), QStringList{"100000003"});
}

}  // namespace
}  // namespace halvoren::test
