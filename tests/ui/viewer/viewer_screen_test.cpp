// One viewer tab's screen on a scripted controller: which tools are offered when, view-only,
// the screen choice, file-transfer events, the compact form and screenshots.
#include "ui/features/viewer/viewer_screen.h"
#include "core/async/manual_clock.h"
#include "core/local_prefs.h"
#include "support/event_pump.h"
#include "support/memory_secret_store.h"
#include "ui/features/viewer/source_picker_sheet.h"
#include "ui/features/viewer/video_view.h"
#include "ui/features/viewer/viewer_screen_wording.h"
#include "ui/viewer/scripted_viewer_controller.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui/widgets/hv_notice.h"
#include "wording/api_errors.h"
#include "wording/viewer_wording.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace halvoren {
namespace {

using test::pumpUntil;
using test::ScriptedViewerController;
using ui::HvIconAction;

// Drives one viewer tab's screen with clicks, direct calls and controller signals, then checks the
// tools, notices and state that result. The fixture answers the screen's requests itself:
// full-screen calls land in a list, the file picker returns a preset path and the time is
// constant. Tests find widgets by object name, move the scripted controller through phases or emit
// its events, and read back its log of calls. Results that arrive later are awaited by pumping the
// event loop until a condition holds.
const char* const kSessionTools[] = {"viewer.viewOnly",   "viewer.privacy",   "viewer.source",
                                     "viewer.screenshot", "viewer.clipboard", "viewer.sendFile"};
// Kept apart because a user must be able to leave full screen or hang up while the link is still
// being set up or has been lost.
const char* const kAlwaysTools[] = {"viewer.fullScreen", "viewer.disconnect"};

class ViewerScreenTest : public testing::Test {
 protected:
  ViewerScreenTest() {
    ViewerConnectionInputs inputs;
    inputs.deviceCode = QStringLiteral("123456789");
    inputs.title = QStringLiteral("123 456 789");
    inputs.active = true;
    // The screen takes ownership: the closing test expects this object to be deleted after the
    // screen has gone.
    controller = new ScriptedViewerController(inputs);
    ViewerScreenEnv env;
    env.prefs = &prefs;
    // Nothing here creates the folders below the temporary directory, so saving a picture has to
    // make them.
    env.screenshotFolder = [this] { return dir.filePath(QStringLiteral("Downloads/Halvoren/Screenshots")); };
    // A constant time makes the screenshot's file name predictable, ending in _1700000000000.png.
    env.nowMs = [] { return qint64(1700000000000); };
    // Only records the request. No window changes, so the tooltips that follow full screen rest on
    // the screen's own state.
    env.setFullScreen = [this](QWidget*, bool on) { fullScreenCalls << on; };
    // Read at the moment of the call, so a test can set the path after the screen has been built.
    env.pickFile = [this](QWidget*) { return pickedFile; };
    screen = std::make_unique<ViewerScreen>(controller, env);
    screen->resize(1180, 720);
    // Qt reports a child as not visible while its top-level window is hidden, so the isVisible()
    // checks need the screen shown.
    screen->show();
  }

  // Searches the whole widget tree, hidden headers included, and gives null when no tool has that
  // name.
  HvIconAction* tool(const char* name) const {
    return screen->findChild<HvIconAction*>(QString::fromLatin1(name));
  }
  QLabel* label(const char* name) const { return screen->findChild<QLabel*>(QString::fromLatin1(name)); }
  // Jumps straight to the connected phase without delivering a frame, so the view has no picture
  // until a test calls deliverFrame().
  void connectTab() {
    controller->connectSession();
    controller->setStatus(ViewerPhase::connected);
  }

  // Order matters in both directions. The preferences are built from the folder, secret store and
  // clock, so those come first. The screen comes last and is destroyed first, while the list and
  // folder its callbacks use still exist.
  QTemporaryDir dir;
  test::MemorySecretStore secrets;
  ManualClock clock;
  LocalPrefs prefs{dir.filePath(QStringLiteral("prefs.ini")), secrets, clock};
  QList<bool> fullScreenCalls;
  std::optional<QString> pickedFile;
  ScriptedViewerController* controller;
  std::unique_ptr<ViewerScreen> screen;
};

TEST_F(ViewerScreenTest, SessionToolsWaitForConnectedWhileFullScreenAndDisconnectNeverDo) {
  controller->connectSession();
  // Ending on a lost network right after connected shows that the session tools are switched off
  // again, not merely held back until the first connection.
  for (const ViewerPhase phase : {ViewerPhase::connecting, ViewerPhase::reaching, ViewerPhase::negotiating,
                                  ViewerPhase::connected, ViewerPhase::networkLost}) {
    controller->setStatus(phase);
    const bool connected = phase == ViewerPhase::connected;
    const std::string status = ViewerWording::phase(phase).toStdString();
    for (const char* name : kSessionTools) {
      // Leaves the test when a tool is missing, since the next line would dereference null.
      ASSERT_NE(tool(name), nullptr) << name;
      EXPECT_EQ(tool(name)->actionEnabled(), connected) << name << " " << status;
    }
    for (const char* name : kAlwaysTools) EXPECT_TRUE(tool(name)->actionEnabled()) << name;
  }
  // A click on a disabled tool does nothing.
  controller->setStatus(ViewerPhase::negotiating);
  QTest::mouseClick(tool("viewer.source"), Qt::LeftButton);
  EXPECT_FALSE(controller->calls.contains(QStringLiteral("sources")));
}

TEST_F(ViewerScreenTest, TooltipsFollowTheState) {
  connectTab();
  EXPECT_EQ(tool("viewer.viewOnly")->toolTip(), "只看不控");
  EXPECT_EQ(tool("viewer.privacy")->toolTip(), "对方隐私黑屏");
  EXPECT_EQ(tool("viewer.source")->toolTip(), "切换屏幕源");
  EXPECT_EQ(tool("viewer.fullScreen")->toolTip(), "全屏");
  EXPECT_EQ(tool("viewer.disconnect")->toolTip(), "断开这一路");
  QTest::mouseClick(tool("viewer.viewOnly"), Qt::LeftButton);
  QTest::mouseClick(tool("viewer.privacy"), Qt::LeftButton);
  QTest::mouseClick(tool("viewer.fullScreen"), Qt::LeftButton);
  // Nobody picked a source here, so the name in the tooltip and in the source line can only come
  // from this event.
  emit controller->sourceSwitchEvent(
      {SourceSwitchEvent::Kind::switched, QStringLiteral("1"), QStringLiteral("HDMI-1"), std::nullopt});
  EXPECT_EQ(tool("viewer.viewOnly")->toolTip(), "当前：只看不控（点击恢复控制）");
  EXPECT_EQ(tool("viewer.privacy")->toolTip(), "关闭对方隐私黑屏");
  EXPECT_EQ(tool("viewer.source")->toolTip(), "切换屏幕源（当前：HDMI-1）");
  EXPECT_EQ(tool("viewer.fullScreen")->toolTip(), "退出全屏");
  EXPECT_EQ(label("viewer.sourceLine")->text(), "屏幕：HDMI-1");
  // One click must give exactly one request; a repeated or extra call would make the lists differ.
  EXPECT_EQ(fullScreenCalls, QList<bool>{true});
  EXPECT_TRUE(controller->calls.contains(QStringLiteral("privacy:true")));
}

TEST_F(ViewerScreenTest, ViewOnlyStopsInputAtOnceAndTellsTheHost) {
  connectTab();
  controller->deliverFrame(64, 36, 0xFF336699);
  VideoView* picture = screen->videoView();
  // The picture may arrive after the call returns. The hooked keys and hidden cursor checked next
  // are the state that view-only has to undo.
  ASSERT_TRUE(pumpUntil([&] { return picture->hasPicture(); }));
  ASSERT_TRUE(controller->input().keysHooked());
  EXPECT_EQ(picture->cursor().shape(), Qt::BlankCursor);

  QTest::mouseClick(tool("viewer.viewOnly"), Qt::LeftButton);
  // Filtering leaves out unrelated calls, and comparing the whole list proves that the host was
  // told exactly once and got no control message before the click.
  EXPECT_EQ(controller->calls.filter(QStringLiteral("control:")),
            QStringList{QStringLiteral("control:false")});
  EXPECT_FALSE(controller->input().keysHooked());
  // Looks at the last call, so anything that followed the restore and undid it would fail here.
  EXPECT_EQ(controller->imeBackend().calls.last(), QStringLiteral("restore"));
  EXPECT_NE(picture->cursor().shape(), Qt::BlankCursor);
  // Drops what was sent while control was on, so an empty list afterwards means that the click and
  // the key produced nothing.
  controller->sent.clear();
  QTest::mouseClick(picture, Qt::LeftButton, {}, picture->rect().center());
  QTest::keyClick(picture, Qt::Key_A);
  EXPECT_TRUE(controller->sent.isEmpty());

  // The same button gives control back, and the keys are hooked again without a new frame or a new
  // connection.
  QTest::mouseClick(tool("viewer.viewOnly"), Qt::LeftButton);
  EXPECT_EQ(controller->calls.filter(QStringLiteral("control:")).last(), QStringLiteral("control:true"));
  EXPECT_TRUE(controller->input().keysHooked());
}

TEST_F(ViewerScreenTest, EmptySourceListShowsItsNoticeAndNoSheet) {
  connectTab();
  QTest::mouseClick(tool("viewer.source"), Qt::LeftButton);
  // Waiting for the notice first matters: looking for a sheet before the answer came would pass
  // even if one opened later.
  ASSERT_TRUE(pumpUntil([&] { return !screen->lastNotice().isEmpty(); }));
  EXPECT_EQ(screen->lastNotice(), "对方未返回屏幕源，请确认已连接且被控端支持");
  EXPECT_EQ(screen->findChild<SourcePickerSheet*>(), nullptr);
}

TEST_F(ViewerScreenTest, PickingTheCurrentSourceStillAsksTheHost) {
  connectTab();
  controller->sources = {{QStringLiteral("0"), QStringLiteral("eDP-1")},
                         {QStringLiteral("1"), QStringLiteral("HDMI-1")}};
  // The current source is set on the controller, and the sheet is expected to mark it from there.
  controller->reportedSourceId = QStringLiteral("0");
  controller->reportedSourceName = QStringLiteral("eDP-1");
  SourcePickerSheet* sheet = nullptr;
  // The sheet appears only once the source list has been fetched, so the signal hands over its
  // pointer when it is ready.
  QObject::connect(screen.get(), &ViewerScreen::sourceSheetOpened, [&](SourcePickerSheet* s) { sheet = s; });
  screen->pickSource();
  ASSERT_TRUE(pumpUntil([&] { return sheet != nullptr; }));
  ASSERT_EQ(sheet->rows().size(), 2);
  EXPECT_NE(sheet->findChild<QLabel*>(), nullptr);
  QStringList texts;
  for (QLabel* l : sheet->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("选择对方屏幕")));
  EXPECT_TRUE(texts.contains(QStringLiteral("当前：eDP-1")));
  // A string list compares whole entries, so the line "当前：eDP-1" can't satisfy this check; a
  // separate label holding just the mark has to exist.
  EXPECT_TRUE(texts.contains(QStringLiteral("当前")));
  // Row 0 is the source already shown, and the request must still go out as "switch:0".
  QTest::mouseClick(sheet->rows()[0], Qt::LeftButton);
  EXPECT_EQ(controller->calls.last(), QStringLiteral("switch:0"));

  // Cleared so that the next wait can't succeed at once on the first sheet's pointer.
  sheet = nullptr;
  screen->pickSource();
  ASSERT_TRUE(pumpUntil([&] { return sheet != nullptr; }));
  QTest::mouseClick(sheet->rows()[1], Qt::LeftButton);
  EXPECT_EQ(controller->calls.last(), QStringLiteral("switch:1"));
  EXPECT_EQ(screen->state().sourceName, QStringLiteral("HDMI-1"));
  EXPECT_EQ(screen->state().sourceId, QStringLiteral("1"));
}

TEST_F(ViewerScreenTest, TransferEventsDriveTheBarAndTheNotices) {
  connectTab();
  // Takes the fields that vary and fixes the speed; the fields it doesn't set keep their defaults.
  auto progress = [&](FileXferKind kind, std::optional<QString> name, int percent) {
    FileXferEvent e;
    e.kind = kind;
    e.name = std::move(name);
    e.percent = percent;
    e.speed = QStringLiteral("1.2 MB/s");
    emit controller->fileEvent(e);
  };
  QWidget* bar = screen->findChild<QWidget*>(QStringLiteral("viewer.transferBar"));
  ASSERT_NE(bar, nullptr);
  // The bar exists from the start and is only hidden, so the same pointer serves the whole test.
  EXPECT_FALSE(bar->isVisible());
  progress(FileXferKind::receiveProgress, QStringLiteral("report.pdf"), 10);
  EXPECT_TRUE(bar->isVisible());
  // An event without a name must update the figure and keep the name already known: the percentage
  // goes from 10 to 55 while "report.pdf" stays.
  progress(FileXferKind::receiveProgress, std::nullopt, 55);
  EXPECT_EQ(screen->state().transferName, "report.pdf");
  EXPECT_EQ(screen->state().transferPercent, 55);
  EXPECT_TRUE(screen->state().transferReceiving);

  struct Row {
    FileXferEvent event;
    const char* notice;
  };
  // Fields are left empty to bring out the fallbacks: a sent file without a name reads "文件", and a
  // failure without a reason reads "unknown".
  const QList<Row> rows = {
      {{FileXferKind::saved, {}, {}, {}, QStringLiteral("/tmp/in/report.pdf"), {}},
       "已保存到 /tmp/in/report.pdf"},
      {{FileXferKind::sent, {}, {}, {}, {}, {}}, "已发送 文件"},
      {{FileXferKind::failed, {}, {}, {}, {}, {}}, "文件传输失败：unknown"},
      {{FileXferKind::cancelled, {}, {}, {}, {}, {}}, "已取消文件传输"},
      {{FileXferKind::clipboardReceived, {}, {}, {}, {}, {}}, "已同步对方剪贴板（文本/图片）"},
  };
  for (const Row& row : rows) {
    // Brings the bar back before each event, so finding it hidden afterwards is the doing of that
    // event and not of the previous row.
    progress(FileXferKind::progress, QStringLiteral("a.txt"), 1);
    emit controller->fileEvent(row.event);
    EXPECT_EQ(screen->lastNotice(), QString::fromUtf8(row.notice));
    // A clipboard sync doesn't end a file transfer, so nothing is claimed about the bar for that
    // row.
    if (row.event.kind != FileXferKind::clipboardReceived) {
      EXPECT_FALSE(bar->isVisible()) << row.notice;
    }
  }
  // The reason code doesn't appear in the expected notice, which is a general request to try
  // again.
  emit controller->sourceSwitchEvent({SourceSwitchEvent::Kind::failed, {}, {}, QStringLiteral("no_screen")});
  EXPECT_EQ(screen->lastNotice(), "切换屏幕失败，请重试");
}

TEST_F(ViewerScreenTest, SendingAFileShowsTheBarAndAFailureItsNotice) {
  connectTab();
  // Only the path is set; the test creates no such file. The bar shows the last part of the path.
  pickedFile = dir.filePath(QStringLiteral("notes.txt"));
  // Keeps the transfer pending until complete() is called, which leaves time to examine the busy
  // state.
  Completer<> release;
  // A coroutine lambda reads its captures through the lambda object, so that object must stay
  // alive while the coroutine is suspended. Storing it in the controller does this, and the
  // captured completer has to last as long too.
  controller->sendFileScript = [&](QString) -> Task<> {
    auto waiting = release.wait();
    co_await std::move(waiting);
    throw std::runtime_error("peer_gone");
  };
  screen->pickAndSendFile();
  ASSERT_TRUE(pumpUntil([&] { return screen->state().sendingFile; }));
  // Disabled while a file is on its way, so the button can't start a second transfer.
  EXPECT_FALSE(tool("viewer.sendFile")->actionEnabled());
  EXPECT_EQ(screen->state().transferName, "notes.txt");
  release.complete();
  ASSERT_TRUE(pumpUntil([&] { return !screen->state().sendingFile; }));
  EXPECT_FALSE(screen->state().transferActive);
  // Only the prefix is compared, because the rest is the wording of the error.
  EXPECT_TRUE(screen->lastNotice().startsWith(QStringLiteral("发送失败：")));
  EXPECT_TRUE(tool("viewer.sendFile")->actionEnabled());
}

TEST_F(ViewerScreenTest, CompactFormShowsOnlyItsHeader) {
  connectTab();
  ViewerConnectionInputs inputs = controller->inputs();
  inputs.compact = true;
  bool maximized = false;
  // The maximise button depends on whether a callback was given: an empty function hides it, a
  // real one shows it. Both rounds reuse the same screen, so changed inputs must take effect in
  // place.
  for (bool withMaximize : {false, true}) {
    inputs.maximize =
        withMaximize ? std::function<void()>([&] { maximized = true; }) : std::function<void()>();
    screen->setInputs(inputs);
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("viewer.compactHeader"))->isVisible());
    EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("viewer.fullHeader"))->isVisible());
    // The tools still exist in the compact form and tool() finds them; they just aren't visible.
    for (const char* name : kSessionTools) EXPECT_FALSE(tool(name)->isVisible()) << name;
    EXPECT_EQ(tool("viewer.maximize")->isVisible(), withMaximize);
    EXPECT_EQ(tool("viewer.maximize")->toolTip(), "放大这一路");
    EXPECT_EQ(tool("viewer.compactClose")->toolTip(), "断开这一路");
  }
  // The visible text may be shortened to the label's width, so the complete line is read from a
  // property.
  EXPECT_EQ(label("viewer.compactText")->property("fullText").toString(), "123 456 789  ·  已连接");
  // A grid cell with room for the whole line shows all of it once laid out, whatever width the
  // label had when the text came.
  screen->resize(590, 332);
  ASSERT_TRUE(pumpUntil([&] {
    // Delivers pending layout requests on each pass, so the label gets its new width before its
    // text is compared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return label("viewer.compactText")->text() == "123 456 789  ·  已连接";
  })) << label("viewer.compactText")->text().toStdString();
  // The loop's last round set the callback, so this click has something to reach.
  QTest::mouseClick(tool("viewer.maximize"), Qt::LeftButton);
  EXPECT_TRUE(maximized);
}

TEST_F(ViewerScreenTest, WaitingStateOffersReconnectOnlyWithADetail) {
  QWidget* reconnect = screen->findChild<QPushButton*>(QStringLiteral("viewer.reconnect"));
  EXPECT_FALSE(reconnect->isVisible());
  // No session was started here: a fresh screen already shows the connecting text and offers no
  // retry.
  EXPECT_EQ(label("viewer.waitingStatus")->text(), ViewerWording::connecting());
  // The code passed as the detail must be shown as a readable sentence, and its presence brings
  // out the button.
  controller->setStatus(ViewerPhase::networkLost, QStringLiteral("signalling_lost"));
  EXPECT_TRUE(reconnect->isVisible());
  EXPECT_EQ(label("viewer.waitingDetail")->text(), ViewerWording::signallingLostDetail());
  QTest::mouseClick(reconnect, Qt::LeftButton);
  EXPECT_TRUE(controller->calls.contains(QStringLiteral("retry")));
}

TEST_F(ViewerScreenTest, ScreenshotLandsInTheFolderAndIsListed) {
  connectTab();
  // Before a picture there is nothing to take.
  screen->takeScreenshot();
  // True at once if no capture began; otherwise it waits for the attempt to end before the list is
  // read.
  ASSERT_TRUE(pumpUntil([&] { return !screen->state().screenshotBusy; }));
  EXPECT_TRUE(prefs.getScreenshots(QStringLiteral("123456789")).isEmpty());

  controller->deliverFrame(320, 180, 0xFFCC2211);
  ASSERT_TRUE(pumpUntil([&] { return screen->videoView()->hasPicture(); }));
  screen->takeScreenshot();
  // Checked without pumping events, so the tool has to be disabled before takeScreenshot()
  // returns.
  EXPECT_FALSE(tool("viewer.screenshot")->actionEnabled());
  ASSERT_TRUE(pumpUntil([&] { return !screen->state().screenshotBusy; }));
  // The name is built from the device code and the fixture's constant time.
  const QString path =
      dir.filePath(QStringLiteral("Downloads/Halvoren/Screenshots/Screenshot_123456789_1700000000000.png"));
  EXPECT_EQ(screen->lastNotice(), QStringLiteral("截屏已保存至 ") + path);
  const QImage saved(path);
  ASSERT_FALSE(saved.isNull());
  // The remote picture at its own size: no bars of the view around it.
  EXPECT_EQ(saved.size(), QSize(320, 180));
  // Two opposite corners are read as well as the centre, so even a one-pixel bar at an edge would
  // show. PNG is lossless, which allows an exact colour comparison.
  for (const QPoint at : {saved.rect().center(), saved.rect().topLeft(), saved.rect().bottomRight()})
    EXPECT_EQ(saved.pixel(at), QColor(0xCC, 0x22, 0x11).rgb());
  const QList<QJsonObject> listed = prefs.getScreenshots(QStringLiteral("123456789"));
  // One entry after two attempts: the one made without a picture must leave no trace.
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].value(QStringLiteral("path")).toString(), path);
  EXPECT_TRUE(tool("viewer.screenshot")->actionEnabled());
}

TEST_F(ViewerScreenTest, ClosingTheScreenHangsUpAndLeavesFullScreen) {
  connectTab();
  screen->toggleFullscreen();
  // Becomes null by itself when the object is deleted, whereas the plain pointer would be left
  // dangling.
  QPointer<ScriptedViewerController> watched = controller;
  screen.reset();
  // Read right after the reset, so the request to leave full screen must come from the destruction
  // itself.
  EXPECT_EQ(fullScreenCalls, (QList<bool>{true, false}));
  // The controller's deletion may be deferred, so the pump used here also runs pending deletes.
  ASSERT_TRUE(test::pumpWithDeletesUntil([&] { return watched.isNull(); }));
}

// The clipboard button says what happened either way.
TEST_F(ViewerScreenTest, AClipboardPushSaysWhetherItWentThrough) {
  connectTab();
  tool("viewer.clipboard")->click();
  ASSERT_TRUE(pumpUntil([&] { return !screen->lastNotice().isEmpty(); }));
  EXPECT_EQ(screen->lastNotice(), ViewerScreenWording::clipboardPushed());
  controller->clipboardFailure = QStringLiteral("not_in_session");
  tool("viewer.clipboard")->click();
  // The first notice is still there, so the wait is for a change and not for any text at all.
  ASSERT_TRUE(pumpUntil([&] { return screen->lastNotice() != ViewerScreenWording::clipboardPushed(); }));
  // The expected text passes the same code through the shared error wording, so the check holds if
  // that wording changes.
  EXPECT_EQ(screen->lastNotice(), ViewerScreenWording::clipboardPushFailed(ApiErrors::friendly(
                                      std::make_exception_ptr(std::runtime_error("not_in_session")))));
}

// The host's sound: the speaker waits for the track, the active tab plays by itself and an
// inactive one (another cell of the grid) is muted, until the user chooses for this tab.
TEST_F(ViewerScreenTest, SpeakerFollowsTheActiveTabUntilTheUserChooses) {
  connectTab();
  HvIconAction* speaker = tool("viewer.speaker");
  ASSERT_NE(speaker, nullptr);
  // Being connected isn't enough for this tool, which is why it isn't in the table of session
  // tools.
  EXPECT_FALSE(speaker->actionEnabled());
  EXPECT_EQ(speaker->toolTip(), "对方未传输声音");

  controller->arriveSound();
  EXPECT_TRUE(speaker->actionEnabled());
  EXPECT_TRUE(controller->soundPlaying());
  EXPECT_EQ(speaker->toolTip(), "关闭对方声音");

  ViewerConnectionInputs inputs = controller->inputs();
  inputs.active = false;
  // Given to the controller directly, and the tooltip must follow without a call to the screen.
  controller->setInputs(inputs);
  EXPECT_FALSE(controller->soundPlaying());
  EXPECT_EQ(speaker->toolTip(), "播放对方声音");
  inputs.active = true;
  controller->setInputs(inputs);
  EXPECT_TRUE(controller->soundPlaying());

  // Muted by the user, the tab stays muted when it becomes active again.
  QTest::mouseClick(speaker, Qt::LeftButton);
  EXPECT_FALSE(controller->soundPlaying());
  // Repeats the round trip that restored the sound earlier; this time the user's own choice has to
  // win.
  inputs.active = false;
  controller->setInputs(inputs);
  inputs.active = true;
  controller->setInputs(inputs);
  EXPECT_FALSE(controller->soundPlaying());
  EXPECT_EQ(speaker->toolTip(), "播放对方声音");

  auto* volume = screen->findChild<QSlider*>(QStringLiteral("viewer.volume"));
  ASSERT_NE(volume, nullptr);
  // The slider counts in hundredths and the controller in fractions, so 40 becomes 0.4.
  volume->setValue(40);
  EXPECT_DOUBLE_EQ(controller->soundVolume(), 0.4);
}

}  // namespace
}  // namespace halvoren
