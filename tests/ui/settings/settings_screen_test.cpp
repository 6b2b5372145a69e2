// The settings screen against a real (not started) agent host and preferences store, and the
// about panel against a scripted update endpoint.
#include "ui/features/settings/settings_screen.h"

#include "services/cloud/update_service.h"
#include "services/host/agent_host.h"
#include "services/host/host_input_service.h"
#include "support/cloud_account.h"
#include "support/event_pump.h"
#include "support/fake_peer_connection.h"
#include "support/scripted_http_server.h"
#include "ui/features/settings/about_panel.h"
#include "ui/features/settings/settings_wording.h"
#include "ui/features/settings/toggle_switch.h"
#include "ui/features/update/update_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_notice.h"
#include "wording/agent_wording.h"
#include "wording/wayland_access_wording.h"

#include <QComboBox>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

using ui::SettingsScreen;

// The desktop access a test sets, read at each look.
class PointedAccess final : public DesktopAccessReport {
 public:
  // Keeps the pointer and not a copy, so a test can change the access after the host input is
  // built and the next current() sees it. The value pointed to must outlive this object.
  explicit PointedAccess(const DesktopAccess* value) : _value(value) {}
  DesktopAccess current() override { return *_value; }

 private:
  const DesktopAccess* _value;
};

// The host's permissions as a test sets them; opening a settings page grants that permission,
// as a user would there. `access` is an X11 session's until a test says otherwise.
class FakeHostInput final : public HostInputService {
 public:
  // The base is constructed before `access`, so only the member's address may be used here.
  // Nothing may call current() until this constructor has finished.
  FakeHostInput() : HostInputService(nullptr, std::make_unique<PointedAccess>(&access)) {}
  DesktopAccess access;
  bool trusted = false;
  bool capture = false;
  QStringList calls;
  // Answers from the flag and never grants by itself. A false answer is what lets a button press
  // go on to the settings page.
  bool ensureHostInputPermission() override {
    calls << "ensure input";
    return trusted;
  }
  bool ensureHostScreenCapturePermission() override {
    calls << "ensure capture";
    return capture;
  }
  // Granting happens within the call, so a screen that looks again after awaiting it already finds
  // the permission there.
  Task<void> openHostInputPermissionSettings() override {
    calls << "open input";
    trusted = true;
    co_return;
  }
  Task<void> openHostScreenCapturePermissionSettings() override {
    calls << "open capture";
    capture = true;
    co_return;
  }
  // These two queries leave no entry in `calls`. The screen may look as often as it likes without
  // upsetting a test that compares the exact list.
  bool isAccessibilityTrusted() override { return trusted; }
  bool isScreenCaptureGranted() override { return capture; }
};

// Lists two fixed screens, or throws when `fail` is set before the screen opens. It hands out no
// stream, because the tests on this fixture only list sources and never start a share.
class ListedScreens final : public DesktopCapturer {
 public:
  bool fail = false;
  std::vector<DesktopSourceInfo> listSources() override {
    if (fail) throw std::runtime_error("no display");
    return {{"screen:0", "DP-1 2560×1440"}, {"screen:1", "HDMI-1 1920×1080"}};
  }
  std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints&, CaptureFrameSink*) override {
    return nullptr;
  }
};

// Gives each test a host that is built but never started, and a window to put the screen in. A
// test first prepares the stored settings or the fakes, then calls open(), since the screen reads
// them while it loads.
class SettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AgentHostServices services{account.config,   *account.prefs, *account.local, *account.devices,
                               *account.runtime, input,          factory,        systemClock()};
    // With an empty list the host gets no built-in STUN servers from its services, so the tests do
    // not depend on any.
    services.builtInStunUrls = {};
    host = std::make_unique<AgentHost>(std::move(services));
    window.resize(1180, 760);
    new QVBoxLayout(&window);
    window.show();
  }
  void TearDown() override {
    // The screen was built with a reference to the host, so it goes first. Deleting it also takes
    // it out of `window`, which would otherwise delete its child again. A test that has cleared
    // the pointer is fine here, as deleting null does nothing.
    delete screen;
    host->dispose();
  }

  // Builds a new screen in the window and returns once its loading has ended. It overwrites
  // `screen` without freeing the old one, so a test that opens a second time must delete the first
  // screen before.
  SettingsScreen& open(std::function<Task<>(bool)> launchAtLogin = {}) {
    ui::SettingsScreenServices services{account.config, *account.local, *host,
                                        input,          &capturer,      std::move(launchAtLogin)};
    screen = new SettingsScreen(std::move(services), &window);
    window.layout()->addWidget(screen);
    // The screen is also the context object, so the connection ends with it. The counter is not
    // reset for a new screen, which is why tests compare it with a value they took earlier.
    QObject::connect(screen, &SettingsScreen::settled, screen, [this] { ++settled; });
    EXPECT_TRUE(screen->loading());
    EXPECT_TRUE(pumpUntil([&] { return !screen->loading(); }));
    return *screen;
  }
  // `before` must be read ahead of the action. The action may settle before the wait begins, and a
  // value read afterwards would wait for a signal that has already come.
  void waitSettled(int before) {
    EXPECT_TRUE(pumpUntil([&] { return settled > before; }));
  }

  // The order of these members matters on destruction, which runs from the bottom up: the window
  // and the host go before the account, the input and the factory that the host was built with.
  CloudAccount account{QStringLiteral("http://127.0.0.1:9")};
  FakeHostInput input;
  ListedScreens capturer;
  FakePeerConnectionFactory factory;
  std::unique_ptr<AgentHost> host;
  QWidget window;
  SettingsScreen* screen = nullptr;
  int settled = 0;
};

TEST_F(SettingsScreenTest, ShowsEndpointsAgentStatusAndTheStoredSwitch) {
  // Stored before open(), so the switch can only be checked if the screen has read the setting
  // while loading.
  account.local->setLaunchAtStartup(true);
  open();
  EXPECT_TRUE(screen->launchSwitch()->isChecked());
  // Compared with the host's own state and not a fixed text, since the host here has not been
  // started and its status decides the line.
  EXPECT_EQ(screen->statusValue()->text(), AgentWording::statusLine(host->state().status));
  bool api = false;
  for (QLabel* l : screen->findChildren<QLabel*>()) api = api || l->text() == account.config.apiBase;
  EXPECT_TRUE(api);
}

TEST_F(SettingsScreenTest, QualityAndScreenChoicesReachTheAgent) {
  account.local->setPreferredSourceId(QStringLiteral("screen:gone"));
  host = nullptr;  // rebuilt below so it reads the stored choice
  AgentHostServices services{account.config,   *account.prefs, *account.local, *account.devices,
                             *account.runtime, input,          factory,        systemClock()};
  host = std::make_unique<AgentHost>(std::move(services));
  open();
  QComboBox* box = screen->screenBox();
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(0), SettingsWording::defaultScreen());
  EXPECT_EQ(box->itemText(2), "HDMI-1 1920×1080");
  // A stored screen that is no longer listed shows as the default and stays stored.
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(account.local->getPreferredSourceId(), host->state().preferredSourceId);

  // The id is what the host and the store must hold, the text is what the button must show.
  struct Quality {
    const char* id;
    const char* text;
  };
  // "low" comes last, after "high" has been chosen, so its click has to change something too and
  // cannot pass on a leftover value.
  for (const Quality q : {Quality{"mid", "均衡"}, Quality{"high", "清晰"}, Quality{"low", "流畅"}}) {
    QPushButton* b = screen->qualityButton(q.id);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text(), QString::fromUtf8(q.text));
    const int before = settled;
    QTest::mouseClick(b, Qt::LeftButton);
    waitSettled(before);
    EXPECT_EQ(host->state().shareQuality, q.id);
    EXPECT_EQ(account.local->getShareQuality(), q.id);
    EXPECT_TRUE(b->isChecked());
  }

  int before = settled;
  // QComboBox emits activated() only for a choice by the user, not for setCurrentIndex(). The test
  // therefore moves the box and then emits the signal itself. Index 2 is "screen:1", as the
  // default entry takes index 0.
  box->setCurrentIndex(2);
  emit box->activated(2);
  waitSettled(before);
  EXPECT_EQ(host->state().preferredSourceId, "screen:1");
  EXPECT_EQ(box->currentIndex(), 2);
  // The default entry passes no id at all.
  before = settled;
  box->setCurrentIndex(0);
  emit box->activated(0);
  waitSettled(before);
  EXPECT_FALSE(host->state().preferredSourceId);
  EXPECT_FALSE(account.local->getPreferredSourceId());
}

TEST_F(SettingsScreenTest, ScreensThatCannotBeListedLeaveOnlyTheDefault) {
  // Must be set before open(), because the screens are listed while the screen loads. The
  // exception may neither escape nor keep the loading from ending, since open() waits for that.
  capturer.fail = true;
  open();
  ASSERT_EQ(screen->screenBox()->count(), 1);
  EXPECT_EQ(screen->screenBox()->itemText(0), SettingsWording::defaultScreen());
}

TEST_F(SettingsScreenTest, TheSwitchStoresItsValueEvenWhenAutostartCannotBeWritten) {
  // Collects what the autostart function was asked for. It fails each time, yet the switch and the
  // store must follow the user, and the second click must still reach it with false.
  QList<bool> applied;
  open([&applied](bool on) -> Task<> {
    applied << on;
    throw std::runtime_error("autostart folder is read-only");
    // Not reached, but its presence makes the lambda a coroutine. The exception is then raised
    // inside the task and not thrown straight out of the call that creates it.
    co_return;
  });
  EXPECT_FALSE(screen->launchSwitch()->isChecked());
  int before = settled;
  QTest::mouseClick(screen->launchSwitch(), Qt::LeftButton);
  waitSettled(before);
  EXPECT_TRUE(account.local->getLaunchAtStartup());
  EXPECT_TRUE(screen->launchSwitch()->isChecked());
  before = settled;
  QTest::mouseClick(screen->launchSwitch(), Qt::LeftButton);
  waitSettled(before);
  EXPECT_FALSE(account.local->getLaunchAtStartup());
  EXPECT_EQ(applied, (QList<bool>{true, false}));
}

TEST_F(SettingsScreenTest, PublicStunSwitchShowsAndStoresTheSetting) {
  open();
  // On until the user turns it off.
  EXPECT_TRUE(screen->publicStunSwitch()->isChecked());
  int before = settled;
  QTest::mouseClick(screen->publicStunSwitch(), Qt::LeftButton);
  waitSettled(before);
  EXPECT_FALSE(account.local->getUsePublicStun());
  EXPECT_FALSE(screen->publicStunSwitch()->isChecked());

  // A later visit shows what is stored.
  delete screen;
  // open() would only overwrite the pointer, so the old screen is deleted by hand. Clearing it
  // keeps TearDown from deleting it a second time if no new screen takes its place.
  screen = nullptr;
  open();
  EXPECT_FALSE(screen->publicStunSwitch()->isChecked());
  before = settled;
  QTest::mouseClick(screen->publicStunSwitch(), Qt::LeftButton);
  waitSettled(before);
  EXPECT_TRUE(account.local->getUsePublicStun());
}

// On X11 there is no permission to grant and no settings page to open: the panel says what the
// session provides, with no button that leads nowhere. macOS keeps its own panel.
TEST_F(SettingsScreenTest, ThePermissionsPanelIsThePlatformsOwn) {
  open();
  const bool mac = kDesktopPlatform == DesktopPlatform::MacOs;
  // isHidden() tells whether the button itself was hidden, whatever its parents do. Off macOS it
  // must be hidden, on macOS it must not.
  EXPECT_EQ(screen->accessibilityButton()->isHidden(), !mac);
  bool titled = false;
  for (QLabel* label : screen->findChildren<QLabel*>())
    titled = titled || label->text() == SettingsWording::permissionsPanel(kDesktopPlatform);
  EXPECT_TRUE(titled);
  EXPECT_NE(SettingsWording::permissionsPanel(DesktopPlatform::X11),
            SettingsWording::permissionsPanel(DesktopPlatform::MacOs));
}

TEST_F(SettingsScreenTest, ClipboardSyncIsOnUntilTurnedOffAndStaysOff) {
  open();
  EXPECT_TRUE(screen->clipboardSwitch()->isChecked());
  // The store is read right after click(), with no wait for `settled`, so the switch has to write
  // the setting within the click itself.
  screen->clipboardSwitch()->click();
  EXPECT_FALSE(account.local->getClipboardAutoSync());
  delete screen;
  screen = nullptr;
  open();
  EXPECT_FALSE(screen->clipboardSwitch()->isChecked());
  screen->clipboardSwitch()->click();
  EXPECT_TRUE(account.local->getClipboardAutoSync());
}

// Both "传输声音" switches, the host's and the viewer's, are on until turned off, each stores
// only its own setting, and the next visit shows what is stored.
TEST_F(SettingsScreenTest, BothSoundSwitchesAreOnUntilTurnedOffAndStoreOnlyTheirOwn) {
  // Member pointers let one loop body serve both switches. `own` and `other` change places between
  // the rows, so each pass also proves that the setting it did not touch is still on.
  struct Row {
    ui::ToggleSwitch* (SettingsScreen::*toggle)() const;
    bool (LocalPrefs::*own)();
    bool (LocalPrefs::*other)();
  };
  const Row rows[] = {
      {&SettingsScreen::shareSoundSwitch, &LocalPrefs::getShareSound, &LocalPrefs::getPlaySound},
      {&SettingsScreen::playSoundSwitch, &LocalPrefs::getPlaySound, &LocalPrefs::getShareSound}};
  for (const Row& row : rows) {
    open();
    EXPECT_TRUE((screen->*row.toggle)()->isChecked());
    // Only the first four characters are compared, the length of "传输声音". What the name says after
    // them is left open.
    EXPECT_EQ((screen->*row.toggle)()->accessibleName().left(4), SettingsWording::sound());
    const int before = settled;
    (screen->*row.toggle)()->click();
    waitSettled(before);
    EXPECT_FALSE(((*account.local).*row.own)());
    EXPECT_TRUE(((*account.local).*row.other)());
    delete screen;
    screen = nullptr;
    open();
    EXPECT_FALSE((screen->*row.toggle)()->isChecked());
    // Switching back on is part of the setup for the next row as well: its first checks expect
    // both settings to be on again.
    const int again = settled;
    (screen->*row.toggle)()->click();
    waitSettled(again);
    EXPECT_TRUE(((*account.local).*row.own)());
    delete screen;
    screen = nullptr;
  }
}

// Each of the host's three switches is on until turned off, stores only its own setting and
// shows what is stored on the next visit.
TEST_F(SettingsScreenTest, WhatViewersMayDoIsAllowedUntilEachIsTurnedOff) {
  // `setting` points to the field of ViewerAllowances that this row's switch, and no other, may
  // change.
  struct Row {
    const char* name;
    ui::ToggleSwitch* (SettingsScreen::*toggle)() const;
    bool ViewerAllowances::*setting;
  };
  const Row rows[] = {{"control", &SettingsScreen::allowControlSwitch, &ViewerAllowances::control},
                      {"files", &SettingsScreen::allowFilesSwitch, &ViewerAllowances::files},
                      {"clipboard", &SettingsScreen::allowClipboardSwitch, &ViewerAllowances::clipboard}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open();
    // All three are checked at the start of each pass, which also shows that the pass before put
    // its own switch back.
    for (const Row& each : rows) EXPECT_TRUE((screen->*each.toggle)()->isChecked());
    (screen->*row.toggle)()->click();
    // Starts from the default value, which has everything allowed, and clears one field. For
    // "files" that leaves control and clipboard on, and the comparison of the whole value fails if
    // the switch touched either of them.
    ViewerAllowances expected;
    expected.*row.setting = false;
    EXPECT_EQ(account.local->getViewerAllowances(), expected);
    delete screen;
    screen = nullptr;
    open();
    EXPECT_FALSE((screen->*row.toggle)()->isChecked());
    (screen->*row.toggle)()->click();
    EXPECT_EQ(account.local->getViewerAllowances(), ViewerAllowances{});
    delete screen;
    screen = nullptr;
  }
}

// On Wayland the panel names the backend that serves capture and input and what the user must
// do for it, and its rows follow the platform's answer (there is no settings page to open).
TEST_F(SettingsScreenTest, OnWaylandThePanelSaysWhichBackendServesAndWhatTheUserMustDo) {
  const QString amber = ui::HalvorenTheme::css(ui::HalvorenTheme::warningAmber());
  const QString green = ui::HalvorenTheme::css(ui::HalvorenTheme::success());
  // Two ends of the range: the first access needs no consent at all, the second needs the user's
  // consent, once for one use and in every session for the other.
  const DesktopAccess gnome{DesktopAccessBackend::gnomeCompositor, DesktopConsent::notNeeded,
                            DesktopConsent::notNeeded};
  const DesktopAccess portal{DesktopAccessBackend::desktopPortal, DesktopConsent::once,
                             DesktopConsent::everySession};
  for (const DesktopAccess& access : {gnome, portal}) {
    // Set before open() and read by the screen through PointedAccess, so each pass shows its own
    // backend without a new host.
    input.access = access;
    open();
    QStringList texts;
    for (QLabel* label : screen->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(WaylandAccessWording::panel(access)));
    EXPECT_TRUE(texts.contains(WaylandAccessWording::hint(access)));
    EXPECT_FALSE(texts.contains(SettingsWording::permissionsPanel(DesktopPlatform::X11)));
    EXPECT_EQ(screen->accessibilityRow()->text(), WaylandAccessWording::input(access));
    EXPECT_EQ(screen->screenCaptureRow()->text(), WaylandAccessWording::capture(access));
    // Green for both backends: a consent that will be asked for later does not count as a missing
    // permission. Only a refusal turns the row amber, as the end of this test shows.
    EXPECT_TRUE(screen->accessibilityRow()->styleSheet().contains(green));
    EXPECT_TRUE(screen->accessibilityButton()->isHidden());
    delete screen;
    screen = nullptr;
  }
  EXPECT_NE(WaylandAccessWording::panel(gnome), WaylandAccessWording::panel(portal));
  EXPECT_NE(WaylandAccessWording::input(gnome), WaylandAccessWording::input(portal));
  // Nobody approved the remote-desktop dialog: the input row turns amber, capture stays green.
  input.access = portal;
  // Only the input consent changes from the portal case above, so a different text or colour in
  // the input row can come from nothing else.
  input.access.input = DesktopConsent::refused;
  open();
  EXPECT_EQ(screen->accessibilityRow()->text(), WaylandAccessWording::input(input.access));
  EXPECT_NE(screen->accessibilityRow()->text(), WaylandAccessWording::input(portal));
  EXPECT_TRUE(screen->accessibilityRow()->styleSheet().contains(amber));
  EXPECT_TRUE(screen->screenCaptureRow()->styleSheet().contains(green));
}

TEST_F(SettingsScreenTest, PermissionRowsTurnGreenOnceGranted) {
  open();
  const QString amber = ui::HalvorenTheme::css(ui::HalvorenTheme::warningAmber());
  const QString green = ui::HalvorenTheme::css(ui::HalvorenTheme::success());
  // Both flags of the fake start as false, so both rows begin as missing and amber.
  EXPECT_EQ(screen->accessibilityRow()->text(), SettingsWording::accessibilityMissing());
  EXPECT_EQ(screen->screenCaptureRow()->text(), SettingsWording::screenCaptureMissing());
  EXPECT_TRUE(screen->accessibilityRow()->styleSheet().contains(amber));
  EXPECT_TRUE(screen->screenCaptureRow()->styleSheet().contains(amber));

  int before = settled;
  // click() also works on a button that is hidden, as long as it is enabled. That lets this test
  // run where the platform does not show the button; a mouse event would need it on screen.
  screen->accessibilityButton()->click();
  waitSettled(before);
  // The exact list fixes the order: ask for the permission first, open the settings page only
  // after the answer was no. It also proves that the capture permission was left alone.
  EXPECT_EQ(input.calls, (QStringList{"ensure input", "open input"}));
  EXPECT_EQ(screen->accessibilityRow()->text(), SettingsWording::accessibilityGranted());
  EXPECT_TRUE(screen->accessibilityRow()->styleSheet().contains(green));
  EXPECT_TRUE(screen->screenCaptureRow()->styleSheet().contains(amber));

  before = settled;
  screen->screenCaptureButton()->click();
  waitSettled(before);
  EXPECT_EQ(screen->screenCaptureRow()->text(), SettingsWording::screenCaptureGranted());
  // On macOS "去开启" stays offered whatever the state; elsewhere it is never there.
  EXPECT_EQ(screen->accessibilityButton()->isVisibleTo(&window), kDesktopPlatform == DesktopPlatform::MacOs);
}

// Notes each path and opens nothing, so no browser starts during the test.
class RecordingOpener final : public SystemOpener {
 public:
  QStringList opened;
  Task<> open(QString path) override {
    opened << path;
    co_return;
  }
};

TEST(AboutPanelTest, ACheckRunsOnceWhilePressedTwiceAndSaysWhatItFound) {
  ScriptedHttpServer api;
  ASSERT_TRUE(api.listen());
  ScriptedResponse latest = ScriptedResponse::json(QJsonObject{{"ok", true}, {"update_available", false}});
  // The delay keeps the first check under way while the second click arrives. With an instant
  // answer the two clicks might turn into two checks in turn, and the count below would mean
  // nothing.
  latest.delayMs = 150;
  api.route("GET", "/api/v1/site/app/update", latest);
  CloudAccount account(api.baseUrl());
  RecordingOpener opener;
  UpdateService updates(account.config, *account.client, opener);
  QWidget window;
  window.resize(800, 600);
  window.show();
  // The window owns the panel and is declared after the services the panel uses, so it is
  // destroyed before them at the end of the test.
  auto* panel = new ui::AboutPanel({{updates, "1.0.0"}, "https://halvoren.example/", opener}, &window);
  panel->show();
  int finished = 0;
  QObject::connect(panel, &ui::AboutPanel::checkFinished, panel, [&] { ++finished; });
  panel->checkButton()->click();
  // The first click has disabled the button by now, so this one must not send a second request.
  // The count of 1 below confirms it.
  panel->checkButton()->click();
  EXPECT_TRUE(panel->checking());
  EXPECT_FALSE(panel->checkButton()->isEnabled());
  ASSERT_TRUE(pumpUntil([&] { return finished == 1; }));
  EXPECT_EQ(api.count("/api/v1/site/app/update"), 1);
  EXPECT_FALSE(panel->checking());
  EXPECT_TRUE(panel->checkButton()->isEnabled());
  EXPECT_EQ(ui::HvNotice::of(&window)->text(), UpdateWording::upToDate());

  panel->siteButton()->click();
  // Opening is a task, so the test waits for the path to be noted before it compares it.
  ASSERT_TRUE(pumpUntil([&] { return !opener.opened.isEmpty(); }));
  EXPECT_EQ(opener.opened, QStringList{"https://halvoren.example/"});
}

}  // namespace
}  // namespace halvoren::test
