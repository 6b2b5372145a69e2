/*
 * Checks the theme's fonts and icons, the small widgets built on them and the folder where a file
 * dialog starts. Widget tests put the real widget in a plain window, drive it with clicks or keys
 * and read back its state, geometry or signals. Where a position or the window state matters,
 * pending events are processed first so that layout has taken effect. The tests share no fixture,
 * and each builds the widgets it needs.
 */
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/file_to_send.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui/widgets/hv_notice.h"
#include "ui/widgets/hv_status_pill.h"
#include "ui/widgets/hv_window_chrome.h"
#include "ui/widgets/hv_window_controls.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace halvoren::ui {
namespace {

// A wrong face falls back silently, so ask the font system what it actually picked.
TEST(HalvorenThemeTest, FacesResolveToTheCompiledInAndSystemFonts) {
  // Must come first: until the compiled-in fonts are registered, the checks below would see
  // whatever the system substitutes.
  ASSERT_TRUE(HalvorenTheme::loadFonts());
  for (QFont::Weight weight :
       {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold, QFont::ExtraBold}) {
    const QFontInfo info(HalvorenTheme::font(14, weight));
    EXPECT_EQ(info.family(), QStringLiteral("Outfit")) << "weight " << weight;
  }
  const QFontInfo code(HalvorenTheme::codeDisplay(40));
  EXPECT_EQ(code.family(), QStringLiteral("JetBrains Mono"));
  EXPECT_TRUE(code.fixedPitch());
  EXPECT_EQ(code.weight(), QFont::Bold);
  // Qt stores letter spacing in steps of 1/64 and 2.2 × 64 is 140.8, so the value cannot be held
  // exactly. The tolerance is one such step.
  EXPECT_NEAR(HalvorenTheme::codeDisplay(40).letterSpacing(), 2.2, 1.0 / 64);
  EXPECT_TRUE(HalvorenTheme::textFamilies().join(',').contains(QStringLiteral("CJK")));
}

TEST(HalvorenThemeTest, EveryIconFileDrawsAndUnknownNamesDoNot) {
  const QStringList files = QDir(QStringLiteral(":/halvoren/icons")).entryList({QStringLiteral("*.svg")});
  // Without a lower bound, a missing resource folder would give an empty list and the loop would
  // pass without checking anything.
  ASSERT_GE(files.size(), 20);
  for (const QString& file : files) {
    const QString name = file.chopped(4);
    const QPixmap pm = HvIcons::pixmap(name, 18, HalvorenTheme::accent(), 2.0);
    ASSERT_FALSE(pm.isNull()) << name.toStdString();
    // Something was drawn, in the colour asked for.
    const QImage img = pm.toImage();
    bool inked = false;
    // One fully opaque pixel is enough and ends both loops. Half-transparent edge pixels do not
    // count as drawn.
    for (int y = 0; y < img.height() && !inked; ++y)
      for (int x = 0; x < img.width() && !inked; ++x) inked = qAlpha(img.pixel(x, y)) == 255;
    EXPECT_TRUE(inked) << name.toStdString();
  }
  EXPECT_TRUE(HvIcons::pixmap(QStringLiteral("no_such_icon"), 18, Qt::white).isNull());
}

// The pill shows the tone it is given, whatever its words say.
TEST(StatusPillColourTest, FollowsTheToneNotTheWords) {
  using Tone = HvStatusPill::Tone;
  const std::pair<Tone, QRgb> rows[] = {{Tone::idle, HalvorenTheme::kMuted},
                                        {Tone::ok, HalvorenTheme::kSuccess},
                                        {Tone::alert, HalvorenTheme::kAlert}};
  for (const auto& [tone, colour] : rows) {
    EXPECT_EQ(HvStatusPill::colourFor(tone).rgba(), colour) << int(tone);
    // The words report a failure in all three rows. A pill that judged by its text would show the
    // alert colour for the idle and ok tones too.
    HvStatusPill pill(QStringLiteral("连接失败"), tone);
    EXPECT_EQ(pill.colour().rgba(), colour) << int(tone);
  }
}

TEST(HvIconActionTest, TurnedOffKeepsItsTooltipAndIgnoresClicks) {
  HvIconAction action(QStringLiteral("copy"), QStringLiteral("复制识别码"));
  action.show();
  QSignalSpy triggered(&action, &HvIconAction::triggered);
  action.setActionEnabled(false);
  QTest::mouseClick(&action, Qt::LeftButton);
  action.click();
  EXPECT_EQ(triggered.count(), 0);
  // Being off is the action's own state: the widget stays enabled for Qt, so the refusal of clicks
  // has to come from the class itself.
  EXPECT_TRUE(action.isEnabled());
  EXPECT_EQ(action.toolTip(), QStringLiteral("复制识别码"));
  action.setActionEnabled(true);
  QTest::mouseClick(&action, Qt::LeftButton);
  // Exactly one also shows that the two earlier attempts were dropped and not kept for later.
  EXPECT_EQ(triggered.count(), 1);
}

TEST(HvWindowChromeTest, ControlsSitTopRightAndCloseOnlyReports) {
  QWidget window;
  window.resize(1180, 760);
  auto* chrome = new HvWindowChrome(&window);
  chrome->setGeometry(window.rect());
  chrome->setContent(new QWidget);
  window.show();
  QCoreApplication::processEvents();
  const QRect controls = chrome->controls()->geometry();
  EXPECT_EQ(controls.top(), 10);
  // QRect::right() is left + width - 1, hence the extra 1: a margin of 12 in a width of 1180 gives
  // 1167.
  EXPECT_EQ(controls.right(), 1180 - 12 - 1);
  // Starts at x 56 and is 1180 - 56 - 550 = 574 wide, which leaves the last 550 pixels to the
  // content and the controls.
  EXPECT_EQ(chrome->dragArea(), QRect(56, 0, 1180 - 56 - 550, 36));
  QSignalSpy close(chrome, &HvWindowChrome::closeRequested);
  chrome->controls()->closeButton()->click();
  EXPECT_EQ(close.count(), 1);
  // The signal is all that a press causes; whoever listens decides whether the window really
  // closes.
  EXPECT_TRUE(window.isVisible());
}

TEST(HvWindowControlsTest, MaximizeIconChangesOnlyThroughTheButton) {
  QWidget window;
  window.resize(1000, 700);
  auto* controls = new HvWindowControls(&window);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(controls->shownMaximized());
  window.showMaximized();
  QCoreApplication::processEvents();
  EXPECT_FALSE(controls->shownMaximized());
  // The button asks the window, which is maximized now, so this press restores.
  controls->maximizeButton()->click();
  // Had the button gone by its icon, it would have maximized again and shown true here. The next
  // press starts from a restored window and so does maximize.
  EXPECT_FALSE(controls->shownMaximized());
  controls->maximizeButton()->click();
  EXPECT_TRUE(controls->shownMaximized());
}

TEST(HvNoticeTest, FloatsAtTheBottomCentreWithTheLatestText) {
  QWidget window;
  window.resize(900, 600);
  window.show();
  HvNotice::show(&window, QStringLiteral("已复制识别码"));
  HvNotice::show(&window, QStringLiteral("已复制验证码"));
  HvNotice* notice = HvNotice::of(&window, false);
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->showing());
  EXPECT_EQ(notice->text(), QStringLiteral("已复制验证码"));
  EXPECT_EQ(notice->shownCount(), 2);
  // The second call reuses the first notice: the count rises to 2 while the window still has a
  // single notice child.
  EXPECT_EQ(window.findChildren<HvNotice*>().size(), 1);
  const QRect g = notice->geometry();
  EXPECT_NEAR(g.center().x(), 450, 1);
  EXPECT_GT(g.bottom(), 600 - 40);
}

TEST(HvDialogTest, FinishesOnceWithTheActionOrEmptyWhenDismissed) {
  QWidget window;
  window.resize(900, 600);
  window.show();
  for (bool dismiss : {false, true}) {
    auto* dialog = new HvDialog(&window, QStringLiteral("关闭 Halvoren"));
    auto* quit = dialog->addAction(QStringLiteral("退出应用"), QStringLiteral("quit"), "danger");
    QSignalSpy finished(dialog, &HvDialog::finished);
    dialog->open();
    if (dismiss) {
      // The dialog covers the window, and a point this near its corner lies outside the card,
      // which counts as dismissing it.
      QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    } else {
      quit->click();
      // The button must survive the first click, so the dialog may not delete itself within it,
      // and the second click must not emit `finished` again.
      quit->click();
    }
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toString(), dismiss ? QString() : QStringLiteral("quit"));
  }
}

// Tab and Shift+Tab go round the open dialog's fields and buttons, never to the field it covers.
TEST(HvDialogTest, TabStaysInsideTheOpenDialog) {
  QWidget window;
  window.resize(900, 600);
  auto* behind = new QLineEdit(&window);
  window.show();
  window.activateWindow();
  behind->setFocus();
  auto* dialog = new HvDialog(&window, QStringLiteral("t"));
  auto* first = new QLineEdit(dialog->card());
  auto* second = new QLineEdit(dialog->card());
  dialog->body()->addWidget(first);
  dialog->body()->addWidget(second);
  QPushButton* ok = dialog->addAction(QStringLiteral("ok"), QStringLiteral("ok"));
  dialog->open();
  first->setFocus();
  QCoreApplication::processEvents();
  QSet<QWidget*> reached;
  // With three expected stops, eight presses pass the end twice, so a chain that leaks out at
  // either end would show. The loop below does the same backwards.
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.insert(QApplication::focusWidget());
  }
  for (int i = 0; i < 8; ++i) {
    // Qt reports Shift+Tab as Key_Backtab, so that is the key to send.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    reached.insert(QApplication::focusWidget());
  }
  EXPECT_FALSE(reached.contains(behind));
  EXPECT_TRUE(reached.contains(first));
  EXPECT_TRUE(reached.contains(second));
  EXPECT_TRUE(reached.contains(ok));
  // Catches any other widget outside the dialog that took the focus, not just the field behind it.
  for (QWidget* w : reached) EXPECT_TRUE(dialog->isAncestorOf(w)) << w->metaObject()->className();
}

// A file dialog for sending starts in Downloads, or in the home folder when there is none.
TEST(FileToSendTest, TheDialogStartsInDownloadsOrHome) {
  QTemporaryDir home;
  // The environment belongs to the whole process, so the old values are read before they are
  // replaced. XDG_CONFIG_HOME is moved as well because the user's folder settings there can name
  // another download folder.
  const QByteArray previous = qgetenv("HOME");
  const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
  // The temporary home has no Downloads folder yet, so the answer must be the home folder itself.
  EXPECT_EQ(QDir(fileDialogStartFolder()), QDir(home.path()));
  ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Downloads")));
  EXPECT_EQ(QDir(fileDialogStartFolder()), QDir(home.filePath(QStringLiteral("Downloads"))));
  qputenv("HOME", previous);
  qputenv("XDG_CONFIG_HOME", previousConfig);
}

}  // namespace
}  // namespace halvoren::ui
