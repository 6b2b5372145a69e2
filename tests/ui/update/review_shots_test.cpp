// Pictures of the history, screenshots, settings, about and update screens for review by eye.
// Each scene is built with real stores and services and drawn off screen; with
// HALVOREN_SCREENSHOTS_DIR set the pictures are written there as PNG files.
#include "core/async/manual_clock.h"
#include "core/async/task_scope.h"
#include "core/local_prefs.h"
#if HALVOREN_X11_INPUT
#include "platform/linux/x11_input_injector.h"
#endif
#include "services/cloud/update_service.h"
#include "services/host/agent_host.h"
#include "services/host/host_input_service.h"
#include "services/viewer/viewer_desk.h"
#include "support/cloud_account.h"
#include "support/event_pump.h"
#include "support/fake_peer_connection.h"
#include "support/memory_secret_store.h"
#include "support/scripted_http_server.h"
#include "ui/features/history/history_dialogs.h"
#include "ui/features/history/history_screen.h"
#include "ui/features/history/history_text.h"
#include "ui/features/history/screenshot_preview.h"
#include "ui/features/history/screenshot_tile.h"
#include "ui/features/history/screenshots_dialog.h"
#include "ui/features/settings/about_panel.h"
#include "ui/features/settings/settings_screen.h"
#include "ui/features/update/update_progress_dialog.h"
#include "ui/features/update/update_prompt.h"
#include "ui/features/update/update_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_backdrop.h"
#include "ui/widgets/hv_dialog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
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

// A window as the shell frames a screen: the backdrop, the rail's width kept free on the left.
struct ReviewWindow {
  ReviewWindow() {
    window.resize(1180, 760);
    auto* row = new QHBoxLayout;
    // Only the left margin is set: 120 pixels stay empty there, and the screen gets the remaining
    // width.
    row->setContentsMargins(120, 0, 0, 0);
    window.body()->addLayout(row);
    content = row;
    window.show();
  }
  // Adding the screen to the layout makes it a child of the window, which then deletes it.
  void put(QWidget* screen) { content->addWidget(screen); }

  // Draws the window and writes it when a folder was asked for; true when it drew something.
  bool shoot(const QString& name) {
    // The condition is never true, so the pump keeps handling events until its limit of 150 runs
    // out.
    pumpUntil([] { return false; }, 150);  // let layouts, thumbnails and notices settle
    const QImage image = window.grab().toImage();
    const QString dir = qEnvironmentVariable("HALVOREN_SCREENSHOTS_DIR");
    if (!dir.isEmpty()) {
      QDir().mkpath(dir);
      // A failed write is reported as a test failure here and does not change the return value,
      // which judges only the drawn image.
      EXPECT_TRUE(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
    }
    // Something besides the backdrop: the centre column has more than a few colours.
    QSet<QRgb> colours;
    // Samples one pixel in 7 both ways and starts at a quarter of the width, x 295 of 1180, to
    // skip the free rail area. That gives about 109 rows of 127 samples, enough to count colours
    // without reading the whole image.
    for (int y = 0; y < image.height(); y += 7)
      for (int x = image.width() / 4; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    // The grab is in device pixels, so at a ratio of 2 the expected size is 2360 by 1520.
    return image.size() == QSize(1180, 760) * image.devicePixelRatio() && colours.size() > 50;
  }

  ui::HvBackdrop window;
  // Belongs to the window's layout and is kept only so that put() can reach it.
  QHBoxLayout* content;
};

QString paintScreenshot(const QString& path, int hue) {
  QImage image(1600, 1000, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 1600, 1000);
  g.setColorAt(0, QColor::fromHsv(hue, 120, 90));
  // The second hue wraps round the colour circle: 200 gives 260, while 320 would give 20.
  g.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 160, 200));
  p.fillRect(image.rect(), g);
  p.fillRect(QRect(120, 120, 900, 560), QColor(250, 250, 250));
  p.fillRect(QRect(120, 120, 900, 48), QColor(60, 60, 70));
  p.setPen(Qt::black);
  p.setFont(QFont(QStringLiteral("Noto Sans"), 40));
  p.drawText(QRect(160, 220, 820, 300), Qt::AlignLeft | Qt::TextWordWrap,
             QStringLiteral("quarterly report.ods"));
  // The painter has to finish before the image it draws on is saved.
  p.end();
  image.save(path);
  return path;
}

class ReviewScreenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store works on the fixture's manual clock, so the order of the calls and the advances
    // below sets the history. The first remote is remembered at clock time 0, the others after a
    // large jump and then 26 and 50 hours later.
    prefs = std::make_unique<LocalPrefs>(dir.filePath("prefs.ini"), secrets, clock);
    prefs->rememberRemote("10.0.0.7", "lanpass");
    clock.advance(Ms(1'709'800'000'000));
    prefs->rememberRemote("555123987", "k7m2p9");
    clock.advance(Ms(3'600'000 * 26));
    prefs->rememberRemote("987654321", "zz9abc12");
    prefs->updateRemoteRemark("987654321", "家里主机");
    clock.advance(Ms(3'600'000 * 50));
    prefs->rememberRemote("123456789", "Secret12");
    prefs->updateRemoteRemark("123456789", "公司电脑 · 财务部");
    prefs->updateRemoteNote("123456789", "VPN 账号在抽屉的便签上。\n周五晚上会自动重启。");
    // Five pictures ten minutes apart, with hues 0, 50, 100, 150 and 200 so the tiles can be told
    // apart by eye.
    for (int i = 0; i < 5; ++i) {
      clock.advance(Ms(600'000));
      prefs->addScreenshot("123456789",
                           paintScreenshot(dir.filePath(QStringLiteral("shot%1.png").arg(i)), i * 50));
    }
    // No picture is painted under this name, so the record points to a missing file and the dialog
    // has such a case to show.
    prefs->addScreenshot("123456789", dir.filePath("deleted-meanwhile.png"));
  }

  // The folder, the secrets and the clock are declared before the prefs that use them, and so
  // outlive them.
  QTemporaryDir dir;
  MemorySecretStore secrets;
  ManualClock clock{0};
  std::unique_ptr<LocalPrefs> prefs;
  ViewerDesk desk;
};

TEST_F(ReviewScreenshots, HistoryWithItsNoteAndScreenshots) {
  ReviewWindow review;
  auto* screen = new ui::HistoryScreen(*prefs, desk);
  review.put(screen);
  ASSERT_TRUE(pumpUntil([&] { return !screen->loading() && screen->rowsComplete(); }));
  EXPECT_TRUE(review.shoot("history"));

  ui::HistoryDialogs::editNote(screen, prefs->getConnectionHistory()[0], screen,
                               [](const QString&) { return true; });
  EXPECT_TRUE(review.shoot("history_note"));
  for (ui::HvDialog* d : review.window.findChildren<ui::HvDialog*>()) d->done(QString());

  ui::HistoryDialogs::editRemark(screen, prefs->getConnectionHistory()[1], screen,
                                 [](const QString&) { return true; });
  EXPECT_TRUE(review.shoot("history_remark"));
  for (ui::HvDialog* d : review.window.findChildren<ui::HvDialog*>()) d->done(QString());

  ui::ThumbnailCache thumbnails;
  auto* shots = new ui::ScreenshotsDialog(screen, *prefs, "123456789", "公司电脑 · 财务部",
                                          prefs->getScreenshots("123456789"), thumbnails);
  shots->open();
  review.window.grab();  // asks for the thumbnails
  ASSERT_TRUE(pumpUntil([&] {
    review.window.grab();
    for (ui::ScreenshotTile* t : shots->tiles())
      if (!t->broken() && thumbnails.lookup(screenshotPath(t->record()), t->size()).state ==
                              ui::ThumbnailCache::State::loading)
        return false;
    return true;
  }));
  EXPECT_TRUE(review.shoot("history_screenshots"));

  // A press on the newest tile that still has its file opens it over the whole window.
  ui::ScreenshotTile* newest = nullptr;
  for (ui::ScreenshotTile* t : shots->tiles())
    if (!newest && !t->broken()) newest = t;
  ASSERT_NE(newest, nullptr);
  QTest::mouseClick(newest, Qt::LeftButton, {}, QPoint(20, 20));
  QPointer<ui::ScreenshotPreview> preview = review.window.findChild<ui::ScreenshotPreview*>();
  ASSERT_TRUE(preview);
  ASSERT_FALSE(preview->broken());
  EXPECT_TRUE(review.shoot("history_screenshot_preview"));
  preview->close();
  shots->close();
}

struct HostRig {
  explicit HostRig(std::unique_ptr<InputInjector> backend = nullptr) : input(std::move(backend)) {
    AgentHostServices services{account.config,   *account.prefs, *account.local, *account.devices,
                               *account.runtime, input,          factory,        systemClock()};
    host = std::make_unique<AgentHost>(std::move(services));
  }
  ~HostRig() { host->dispose(); }
  CloudAccount account{QStringLiteral("http://127.0.0.1:9")};
  HostInputService input;
  FakePeerConnectionFactory factory;
  std::unique_ptr<AgentHost> host;
};

// Offers two screens to choose from. Its startCapture returns no stream, so it suits tests that
// list sources but do not share.
class TwoScreens final : public DesktopCapturer {
 public:
  std::vector<DesktopSourceInfo> listSources() override {
    return {{"screen:0", "DP-1 2560×1440"}, {"screen:1", "HDMI-1 1920×1080"}};
  }
  std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints&, CaptureFrameSink*) override {
    return nullptr;
  }
};

class NoOpener final : public SystemOpener {
 public:
  Task<> open(QString) override { co_return; }
};

// The update endpoint: a descriptor of 1.4.0 (forced or not) and an installer whose download
// stops part-way, so the dialog can be caught while it downloads.
struct UpdateRig {
  explicit UpdateRig(bool forced) {
    listening = server.listen();
    const QByteArray installer(512 * 1024, 'i');
    ScriptedResponse half =
        ScriptedResponse::raw(installer.left(installer.size() * 37 / 100), 200, "application/octet-stream");
    half.stall = true;
    half.declaredLength = installer.size();
    server.route("GET", "/downloads/halvoren-1.4.0.deb", half);
    server.route("GET", "/api/v1/site/app/update",
                 ScriptedResponse::json(QJsonObject{
                     {"ok", true},
                     {"update_available", true},
                     {"latest", "1.4.0"},
                     {"current", "1.3.2"},
                     {"force", forced},
                     {"url", server.baseUrl() + "/downloads/halvoren-1.4.0.deb"},
                     {"notes", "· 局域网直连更稳定\n· 文件传输支持断点续传\n· 修复多屏时鼠标偏移"},
                     {"sha256", QString::fromLatin1(
                                    QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex())},
                 }));
    api = std::make_unique<CloudAccount>(server.baseUrl());
    UpdateService::Options options;
    options.cacheDir = cache.filePath("updates");
    options.exitProcess = [](int) {};
    updates = std::make_unique<UpdateService>(api->config, *api->client, opener, systemClock(), options);
  }
  ScriptedHttpServer server;
  bool listening = false;
  std::unique_ptr<CloudAccount> api;
  NoOpener opener;
  QTemporaryDir cache;
  std::unique_ptr<UpdateService> updates;
};

// The prompt's dialog once it is shown, or nullptr.
ui::UpdateProgressDialog* shownUpdateDialog(QWidget& window) {
  ui::UpdateProgressDialog* dialog = nullptr;
  pumpUntil([&] {
    for (auto* d : window.findChildren<ui::UpdateProgressDialog*>())
      if (d->isVisible()) dialog = d;
    return dialog != nullptr;
  });
  return dialog;
}

TEST(ReviewScreenshotsSettings, SettingsAboutAndAnUpdateMidDownload) {
  HostRig rig;
  TwoScreens capturer;
  ReviewWindow review;
  AppConfig config = rig.account.config;
  config.apiBase = QStringLiteral("https://api.halvoren.example");
  config.webBase = QStringLiteral("https://halvoren.example");
  auto* screen = new ui::SettingsScreen({config, *rig.account.local, *rig.host, rig.input, &capturer, {}});
  review.put(screen);
  ASSERT_TRUE(pumpUntil([&] { return !screen->loading(); }));
  EXPECT_TRUE(review.shoot("settings"));
  auto* scroll = screen->findChild<QScrollArea*>();
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  EXPECT_TRUE(review.shoot("settings_share"));
  scroll->verticalScrollBar()->setValue(0);

  // The update endpoint and a download that stops half-way, so the dialog is caught mid-way.
  UpdateRig rig2(false);
  ASSERT_TRUE(rig2.listening);
  UpdateService& updates = *rig2.updates;
  NoOpener& opener = rig2.opener;

  TaskScope scope;
  spawn(scope,
        ui::showAboutDialogHv(screen, ui::AboutPanelServices{{updates, "1.3.2"}, config.webBase, opener}),
        "[shots] about");
  EXPECT_TRUE(review.shoot("about"));
  for (ui::HvDialog* d : review.window.findChildren<ui::HvDialog*>()) d->done(QString());

  spawn(scope, ui::promptUpdateIfAvailable(screen, ui::UpdatePromptServices{updates, "1.3.2"}, false),
        "[shots] update");
  ui::UpdateProgressDialog* dialog = shownUpdateDialog(review.window);
  ASSERT_NE(dialog, nullptr);
  // Waiting for the user: "稍后" and "下载并安装".
  EXPECT_TRUE(review.shoot("update_prompt"));
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text() == UpdateWording::downloadAndInstall()) b->click();
  ASSERT_TRUE(pumpUntil([&] { return dialog->progress() > 0.3; }));
  EXPECT_TRUE(review.shoot("update_downloading"));
}

// An update the service marks as forced: no "稍后", only "下载并安装".
TEST(ReviewScreenshotsSettings, AForcedUpdate) {
  HostRig host;
  TwoScreens capturer;
  ReviewWindow review;
  auto* screen = new ui::SettingsScreen(
      {host.account.config, *host.account.local, *host.host, host.input, &capturer, {}});
  review.put(screen);
  ASSERT_TRUE(pumpUntil([&] { return !screen->loading(); }));
  UpdateRig rig(true);
  ASSERT_TRUE(rig.listening);
  TaskScope scope;
  spawn(scope, ui::promptUpdateIfAvailable(screen, ui::UpdatePromptServices{*rig.updates, "1.3.2"}, false),
        "[shots] forced update");
  ui::UpdateProgressDialog* dialog = shownUpdateDialog(review.window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(review.shoot("update_prompt_forced"));
  dialog->close();
}

#if HALVOREN_X11_INPUT
// This display's own input injection and capture: both permission rows granted.
TEST(ReviewScreenshotsSettings, PermissionsGrantedOnThisDisplay) {
  std::unique_ptr<InputInjector> backend = X11InputInjector::open(qEnvironmentVariable("DISPLAY"));
  if (!backend) GTEST_SKIP() << "no X display to inject into";
  HostRig host(std::move(backend));
  TwoScreens capturer;
  ReviewWindow review;
  auto* screen = new ui::SettingsScreen(
      {host.account.config, *host.account.local, *host.host, host.input, &capturer, {}});
  review.put(screen);
  ASSERT_TRUE(pumpUntil([&] { return !screen->loading(); }));
  ASSERT_TRUE(host.input.isAccessibilityTrusted());
  ASSERT_TRUE(host.input.isScreenCaptureGranted());
  EXPECT_TRUE(review.shoot("settings_permissions_granted"));
}
#endif

}  // namespace
}  // namespace halvoren::test
