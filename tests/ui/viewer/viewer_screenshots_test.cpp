// Pictures of the viewer for review, one PNG per scene, written only when
// HALVOREN_SCREENSHOTS_DIR names a folder (scripts/screenshots sets it).
#include "services/viewer/viewer_desk.h"
#include "support/event_pump.h"
#include "ui/features/viewer/add_connection_dialog.h"
#include "ui/features/viewer/lan_scan_dialog.h"
#include "ui/features/viewer/source_picker_sheet.h"
#include "ui/features/viewer/viewer_desk_overlay.h"
#include "ui/viewer/scripted_viewer_controller.h"

#include <QDir>
#include <QLineEdit>
#include <QPainter>

#include <gtest/gtest.h>

namespace halvoren {
namespace {

using test::ScriptedViewerController;

// A desktop-like picture: a wallpaper gradient, a task bar and two windows.
QImage fakeDesktop(int width, int height, QColor tint) {
  // Four bytes a pixel, the layout whose raw bytes connectAll() hands to the renderer.
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient wall(0, 0, width, height);
  // QColor::darker() divides the brightness by the factor over 100, so the top left corner is 2.5
  // times darker than the tint and the bottom right 1.2 times.
  wall.setColorAt(0, tint.darker(250));
  wall.setColorAt(1, tint.darker(120));
  p.fillRect(image.rect(), wall);
  p.fillRect(QRect(0, height - 48, width, 48), QColor(20, 24, 32));
  auto window = [&](QRect r, const char* title) {
    p.fillRect(r, QColor(245, 246, 248));
    p.fillRect(QRect(r.topLeft(), QSize(r.width(), 36)), QColor(60, 64, 72));
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(18);
    p.setFont(f);
    // Text is placed by its baseline, so 25 pixels down puts it inside the 36-pixel title bar.
    p.drawText(r.adjusted(14, 0, 0, 0).topLeft() + QPoint(0, 25), QString::fromLatin1(title));
    p.setPen(QColor(90, 90, 90));
    // Lines stand in for text. In the first window of a 1920×1080 picture they run from y 178 to
    // 598 in steps of 30, 15 in all.
    for (int y = r.top() + 70; y < r.bottom() - 20; y += 30) p.drawLine(r.left() + 24, y, r.right() - 60, y);
  };
  // Sizes follow the picture: at 1920×1080 this window starts at 160,108 and measures 960×540. The
  // next starts at 960,360, so it overlaps this one and is painted over it.
  window(QRect(width / 12, height / 10, width / 2, height / 2), "notes.txt - Editor");
  window(QRect(width / 2, height / 3, width * 2 / 5, height / 2), "Terminal");
  return image;
}

// Puts a real desk and its overlay in a plain window, with scripted controllers in place of
// connections. A scene opens tabs, which creates the controllers, then feeds them phases and
// pictures and calls shoot().
class ViewerScreenshot : public testing::Test {
 protected:
  void SetUp() override {
    dir = qEnvironmentVariable("HALVOREN_SCREENSHOTS_DIR");
    // A skip in SetUp() keeps the test body from running, so no scene meets the null overlay.
    if (dir.isEmpty()) GTEST_SKIP() << "HALVOREN_SCREENSHOTS_DIR is not set";
    QDir().mkpath(dir);
    window.resize(1180, 760);
    window.setAutoFillBackground(true);
    ViewerHubEnv env;
    // Controllers are collected in the order they are created, which is how scenes reach a tab's
    // controller by index.
    env.createController = [this](ViewerConnectionInputs inputs) {
      auto* controller = new ScriptedViewerController(std::move(inputs));
      controllers << controller;
      return controller;
    };
    env.screenEnv.setFullScreen = [](QWidget*, bool) {};
    // One entry has a name and one has none, so a list of recent devices shows both forms.
    env.recentRemotes = [] {
      return QList<RecentRemote>{
          RecentRemote(QStringLiteral("482913775"), QStringLiteral("pw"), 1, QStringLiteral("Studio")),
          RecentRemote(QStringLiteral("190022318"), QStringLiteral("pw"), 2)};
    };
    overlay = new ViewerDeskOverlay(desk, env, &window);
    overlay->resize(window.size());
    window.show();
  }

  void connectAll() {
    const QColor tints[] = {QColor(20, 120, 200), QColor(160, 60, 140), QColor(30, 150, 90),
                            QColor(200, 120, 30)};
    for (int i = 0; i < controllers.size(); ++i) {
      ScriptedViewerController* c = controllers[i];
      c->connectSession();
      c->setStatus(ViewerPhase::connected);
      const QImage picture = fakeDesktop(1920, 1080, tints[i % 4]);
      // The byte array makes its own copy, so the frame doesn't depend on the image. A 1920×1080
      // picture has 7680 bytes a row and 8,294,400 in all.
      rtc::VideoFrame frame{
          picture.width(), picture.height(), int(picture.bytesPerLine()),
          QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes())};
      c->renderer()->consumeFrame(frame);
      // The input side is told the same size as the frame just delivered; both must change
      // together.
      c->input().setVideoSize(1920, 1080);
    }
  }
  void setMode(int index, const char* mode, const char* stats) {
    // The scripted view is the controller's own; the connection would fill these in.
    auto& view = const_cast<ViewerConnectionView&>(controllers[index]->view());
    view.mode = QString::fromLatin1(mode);
    // Read as UTF-8 because the figures contain "·" and "×", while the mode is plain Latin text.
    view.statsLabel = QString::fromUtf8(stats);
    emit controllers[index]->changed();
  }

  void shoot(const QString& name) {
    // The condition is never true, so this simply runs the event loop for 700 ms to let layout,
    // pictures and pending tasks settle before the grab.
    test::pumpUntil([] { return false; }, 700);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    // A failed assertion here leaves only this helper, so the scene goes on to its remaining
    // pictures.
    ASSERT_TRUE(window.grab().save(path)) << path.toStdString();
    std::printf("[screenshot] %s\n", qPrintable(path));
  }

  QString dir;
  // Declared before the window so that it outlives it: the window deletes the overlay, which holds
  // on to the desk.
  ViewerDesk desk;
  QWidget window;
  ViewerDeskOverlay* overlay = nullptr;
  // Guarded pointers, since the list doesn't own the controllers and they can go when their tab
  // closes.
  QList<QPointer<ScriptedViewerController>> controllers;
};

TEST_F(ViewerScreenshot, ConnectedScreenSourcePickerAndAddDialog) {
  desk.open(QStringLiteral("482913775"), std::nullopt, QStringLiteral("pw"), QStringLiteral("Studio"));
  desk.open(QStringLiteral("190022318"), std::nullopt, QStringLiteral("pw"), {});
  // Brings the first tab to the front, the one whose mode, source and transfer are filled in
  // below.
  desk.focus(desk.state().tabs()[0].id);
  connectAll();
  setMode(0, "p2p", "23 ms · 30 fps · 1920×1080");
  controllers[0]->reportedSourceId = QStringLiteral("0");
  controllers[0]->reportedSourceName = QStringLiteral("eDP-1");
  FileXferEvent progress{
      FileXferKind::progress, QStringLiteral("design-review.pdf"), 42, QStringLiteral("3.1 MB/s"), {}, {}};
  emit controllers[0]->fileEvent(progress);
  shoot(QStringLiteral("viewer_connected"));

  ViewerScreen* screen = overlay->hub()->screenFor(desk.state().tabs()[0].id);
  controllers[0]->sources = {{QStringLiteral("0"), QStringLiteral("eDP-1")},
                             {QStringLiteral("1"), QStringLiteral("HDMI-1")}};
  // The sheet opens only after the source list has come back, and the pause inside shoot() leaves
  // time for that.
  screen->pickSource();
  shoot(QStringLiteral("viewer_source_picker"));
  // Closed so that it doesn't cover the next picture.
  if (auto* sheet = screen->findChild<SourcePickerSheet*>()) sheet->close();

  overlay->hub()->addConnection();
  // Four digits, where the codes used elsewhere have nine, show the field in the middle of being
  // filled in.
  if (auto* code = window.findChild<QLineEdit*>(QStringLiteral("viewer.addCode")))
    code->setText(QStringLiteral("7734"));
  shoot(QStringLiteral("viewer_add_connection"));
}

TEST_F(ViewerScreenshot, GridWithThreeTabs) {
  for (const char* code : {"482913775", "190022318", "655001942"})
    desk.open(QString::fromLatin1(code), std::nullopt, QStringLiteral("pw"), {});
  desk.setLayout(ViewerLayout::Grid);
  // Comes after all the tabs are open, because it connects just the controllers that exist at that
  // moment.
  connectAll();
  shoot(QStringLiteral("viewer_grid_3"));
}

// One tab through its states: connecting, failed with its detail, connected over the relay,
// view only.
TEST_F(ViewerScreenshot, ConnectingFailedRelayAndViewOnly) {
  desk.open(QStringLiteral("482913775"), std::nullopt, QStringLiteral("pw"), QStringLiteral("Studio"));
  // The scene indexes the list next, so it stops here if opening the tab created no controller.
  ASSERT_FALSE(controllers.isEmpty());
  ScriptedViewerController* c = controllers[0];
  c->setStatus(ViewerPhase::connecting);
  shoot(QStringLiteral("viewer_connecting"));
  setMode(0, "p2p", "");
  c->setStatus(ViewerPhase::linkFailed, QStringLiteral("link_failed"));
  shoot(QStringLiteral("viewer_failed"));
  // Connects the tab that has just failed, and gives it its first picture.
  connectAll();
  setMode(0, "relay", "48 ms · 30 fps · 1920×1080");
  shoot(QStringLiteral("viewer_relay"));
  c->setViewOnly(true);
  shoot(QStringLiteral("viewer_view_only"));
  // Full screen is taken from the real window under a window manager
  // (DeskWindowTest.Chips…, desk_real_full_screen.png).
}

TEST_F(ViewerScreenshot, LanScanWithResults) {
  // Holds the scan open until the results are supplied. The dialog's task refers to it, so it must
  // outlive that task.
  Completer<QList<DiscoveredDevice>> scan;
  LanScanDialog::open(
      &window,
      [&]() -> Task<QList<DiscoveredDevice>> {
        auto waiting = scan.wait();
        co_return co_await std::move(waiting);
      },
      [](std::optional<DiscoveredDevice>) {});
  // Completed only after the dialog is open, so the rows arrive through the waiting scan as they
  // would from a network.
  scan.complete({{QStringLiteral("482913775"), QStringLiteral("studio-pc"), QStringLiteral("192.168.1.20")},
                 {QStringLiteral("190022318"), QStringLiteral("kiosk-3"), QStringLiteral("192.168.1.37")}});
  shoot(QStringLiteral("viewer_lan_scan"));
}

}  // namespace
}  // namespace halvoren
