// The viewer's window end to end, once: the real halvoren-cloud on loopback, a real host on a
// private X server (capturing it and injecting through XTest), and a desk tab connected by
// device code through the real sessions. The picture must show the host's screen, a click in
// it must move the host's pointer to the mapped place, typing must reach a window there, and a
// screenshot must be written and listed.
#include "services/viewer/viewer_desk.h"
#include "ui/features/viewer/video_view.h"
#include "ui/features/viewer/viewer_desk_overlay.h"
#include "ui/features/viewer/viewer_screen_controller.h"
#include "ui/viewer/scripted_viewer_controller.h"
#include "viewer/agent_host_rig.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// A window on the host's display that prints every key it receives: white, where the click
// goes, so the host's keyboard focus (which follows the pointer without a window manager) is on
// it when typing starts.
const QRect kEventWindow(400, 300, 300, 200);

TEST(ViewerWindowEndToEnd, PictureClickTypingAndScreenshot) {
  AgentHostRig rig;
  ASSERT_TRUE(rig.start(QStringLiteral("ui-e2e@example.com"))) << rig.error.toStdString();
  ASSERT_TRUE(pumpUntil([&] { return rig.host->state().status == AgentWording::reachable(); }));

  QProcess keys;
  keys.setProcessEnvironment(rig.display.environment());
  keys.start(QStringLiteral("xev"), {QStringLiteral("-geometry"),
                                     QStringLiteral("%1x%2+%3+%4")
                                         .arg(kEventWindow.width())
                                         .arg(kEventWindow.height())
                                         .arg(kEventWindow.x())
                                         .arg(kEventWindow.y()),
                                     QStringLiteral("-event"), QStringLiteral("keyboard")});
  ASSERT_TRUE(keys.waitForStarted());
  ASSERT_TRUE(pumpUntil([&] { return rig.display.run("xwininfo", {"-root", "-children"}).contains("Event Tester"); }));

  QTemporaryDir shots;
  ViewerDesk desk;
  ViewerHubEnv env;
  env.createController = [&](ViewerConnectionInputs inputs) {
    return new ConnectionScreenController(rig.openViewer(std::move(inputs)).release());
  };
  env.screenEnv.prefs = rig.viewerAccount->local.get();
  env.screenEnv.screenshotFolder = [&] { return shots.filePath(QStringLiteral("Halvoren/Screenshots")); };
  env.screenEnv.setFullScreen = [](QWidget*, bool) {};
  QWidget window;
  window.resize(1180, 760);
  auto* overlay = new ViewerDeskOverlay(desk, env, &window);
  overlay->resize(window.size());
  window.show();

  const QString code = rig.deviceCode();
  ASSERT_EQ(openRemoteViewer(desk, code, rig.devicePassword(), QString()), std::nullopt);
  ViewerScreen* screen = overlay->hub()->screenFor(desk.state().tabs()[0].id);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return screen->controller().view().status == ViewerWording::connected(); }))
      << screen->controller().view().status.toStdString();
  VideoView* picture = screen->videoView();
  ASSERT_TRUE(pumpUntil([&] {
    rtc::VideoRenderer* renderer = picture->renderer();
    auto frame = renderer ? renderer->lastFrame() : std::nullopt;
    return picture->hasPicture() && frame && frame->width == AgentHostRig::kScreenWidth;
  }));

  // Host coordinates to the place they are drawn in the view.
  auto toView = [&](QPointF host) {
    const QRectF r = picture->pictureRect();
    return QPointF(r.left() + host.x() * r.width() / AgentHostRig::kScreenWidth,
                   r.top() + host.y() * r.height() / AgentHostRig::kScreenHeight);
  };
  // The white event window shows where it is on the host, and the root pattern around it does
  // not look like it. Waits for a picture taken after the window appeared.
  ASSERT_TRUE(pumpUntil([&] {
    const QImage shown = picture->renderPicture();
    const QColor inside = shown.pixelColor(toView(kEventWindow.center()).toPoint());
    return inside.lightness() > 220;
  }));
  const QImage shown = picture->renderPicture();
  EXPECT_LT(shown.pixelColor(toView(QPointF(100, 100)).toPoint()).lightness(), 200);

  // A click in the picture moves the host's pointer to the mapped place.
  ASSERT_TRUE(pumpUntil(
      [&] { return screen->controller().hasSession() && screen->controller().input().keysHooked(); }));
  const QPoint target(550, 420);
  QString location;
  ASSERT_TRUE(pumpUntil([&] {
    QTest::mouseClick(picture, Qt::LeftButton, {}, toView(target).toPoint());
    location = rig.pointer();
    const auto x = QRegularExpression(QStringLiteral("X=(\\d+)")).match(location).captured(1).toInt();
    const auto y = QRegularExpression(QStringLiteral("Y=(\\d+)")).match(location).captured(1).toInt();
    return std::abs(x - target.x()) <= 2 && std::abs(y - target.y()) <= 2;
  })) << location.toStdString();

  // Typing reaches the window under the host's pointer.
  QTest::keyClicks(picture, QStringLiteral("hv"));
  QString typed;
  ASSERT_TRUE(pumpUntil([&] {
    typed += QString::fromLocal8Bit(keys.readAllStandardOutput());
    return typed.contains(QStringLiteral("keysym 0x68, h")) &&
           typed.contains(QStringLiteral("keysym 0x76, v"));
  })) << typed.right(600).toStdString();

  // A screenshot of the picture is written and listed for the device code.
  screen->takeScreenshot();
  ASSERT_TRUE(pumpUntil([&] { return !rig.viewerAccount->local->getScreenshots(code).isEmpty(); }));
  const QString path = rig.viewerAccount->local->getScreenshots(code).first().value("path").toString();
  EXPECT_TRUE(
      path.startsWith(shots.filePath(QStringLiteral("Halvoren/Screenshots/Screenshot_") + code + "_")));
  EXPECT_FALSE(QImage(path).isNull());

  desk.closeAll();
  ASSERT_TRUE(pumpWithDeletesUntil([&] { return rig.host->state().status == AgentWording::reachable(); }));
  keys.kill();
  keys.waitForFinished();
}

}  // namespace
}  // namespace halvoren::test
