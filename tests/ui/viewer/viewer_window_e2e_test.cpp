// The viewer's window end to end, once, the way a person meets it: the real halvoren-cloud on
// loopback, `halvoren --agent` serving one private X server whose screen shows a known pattern,
// and the real application window on a second X server, signed in through its profile and
// driven from outside with xdotool. The picture read back from the viewer's display must show
// the host's screen, a click in it must move the host's pointer to the mapped place, typing must
// reach a window there, and the screenshot button must write a file that is listed for the device.
#include "core/async/run_sync.h"
#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "platform/linux/file_secret_store.h"
#include "services/cloud/auth_service.h"
#include "services/cloud/auth_user_notifier.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/viewer/viewer_desk.h"
#include "support/cloud_account.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/lan_port_lock.h"
#include "support/memory_secret_store.h"
#include "support/xvfb_display.h"
#include "ui/app/auth_refresh.h"
#include "ui/app/halvoren_app.h"
#include "ui/app/router.h"
#include "ui/app/standard_screens.h"
#include "ui/features/home/home_screen.h"
#include "ui/features/viewer/viewer_desk_overlay.h"
#include "ui/viewer/app_profile.h"
#include "ui/viewer/scripted_viewer_controller.h"
#include "ui/viewer/x_screen_grab.h"
#include "ui_support/ui_world.h"

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace halvoren::test {
namespace {

constexpr int kHostWidth = 800;
constexpr int kHostHeight = 600;
// Larger than the window, which centres itself on the display.
constexpr int kViewerScreenWidth = 1280;
constexpr int kViewerScreenHeight = 800;
// The host's known pattern: the root in one colour no part of the window uses over a long run,
// and a white window that prints every key and button it receives. Keyboard focus follows the
// pointer on a display without a window manager, so the click target lies inside the window.
const QColor kRootColour(42, 157, 60);
const QRect kEventWindow(400, 300, 300, 200);
// Inside the white window, clear of its inner square and of the cursor drawn at the click.
const QPoint kWhiteSpot(620, 360);
const QPoint kRootSpots[] = {{100, 100}, {750, 550}, {60, 540}};
const QPoint kClickTarget(550, 420);
// Video coding and scaling blur colours and edges a little.
constexpr int kColourTolerance = 40;
constexpr int kPointerTolerance = 4;
// Hang guards for steps that start processes or set up a media link.
constexpr int kSlowStepLimitMs = 60000;
const Ms kWatchdog{20000};

const QString kEmail = QStringLiteral("window-e2e@example.com");
const QString kAccountPassword = QStringLiteral("window-e2e-pass-1");

bool near(const QColor& seen, const QColor& expected, int tolerance = kColourTolerance) {
  return std::abs(seen.red() - expected.red()) <= tolerance &&
         std::abs(seen.green() - expected.green()) <= tolerance &&
         std::abs(seen.blue() - expected.blue()) <= tolerance;
}

// Where the host's screen is drawn in an image: the rows holding a long run of the root colour,
// and the columns those rows reach. Null when there is no such run.
QRect findHostPicture(const QImage& image) {
  constexpr int kMinRootPixelsPerRow = 100;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int top = -1, bottom = -1, left = rgb.width(), right = -1;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    int count = 0, first = -1, last = -1;
    for (int x = 0; x < rgb.width(); ++x) {
      if (!near(QColor(line[x]), kRootColour)) continue;
      ++count;
      if (first < 0) first = x;
      last = x;
    }
    if (count < kMinRootPixelsPerRow) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (top < 0) return {};
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// A host pixel's centre as drawn inside the picture.
QPoint toShown(const QRect& picture, QPoint host) {
  return QPoint(picture.left() + qRound((host.x() + 0.5) * picture.width() / kHostWidth),
                picture.top() + qRound((host.y() + 0.5) * picture.height() / kHostHeight));
}

// The host's pattern where the picture shows it: the host's shape, the white window where it
// is on the host, and the root colour around it.
QString pictureProblem(const QImage& image, const QRect& picture) {
  if (picture.width() < kHostWidth / 2) return QStringLiteral("no picture of the host's screen");
  if (std::abs(picture.width() * kHostHeight - picture.height() * kHostWidth) > 4 * kHostWidth)
    return QStringLiteral("the picture is not the host's shape");
  if (!near(image.pixelColor(toShown(picture, kWhiteSpot)), Qt::white))
    return QStringLiteral("the host's window is not where it is on the host");
  for (const QPoint& spot : kRootSpots)
    if (!near(image.pixelColor(toShown(picture, spot)), kRootColour))
      return QStringLiteral("the host's root is missing at %1,%2").arg(spot.x()).arg(spot.y());
  return {};
}

// Where the window's controls are, taken from the window itself: the same main window and
// screens, built offscreen in this process at the window's fixed size, signed in, and with one
// connected viewer tab (its connection scripted). The application window is frameless and
// never resized, so these are its places too.
struct WindowSpots {
  QPoint codeField;
  QPoint passwordField;
  // Just inside the connect button, and its colour there: on the real window this shows the
  // home screen is up and laid out like this one.
  QPoint connectEdge;
  QColor connectColour;
  QPoint screenshotButton;
};

QPoint centreIn(QWidget* window, QWidget* widget) {
  return widget->mapTo(window, widget->rect().center());
}

WindowSpots measureWindow() {
  WindowSpots spots;
  UiWorld world;
  ui::Router router([&world] { return world.context->authUser().state().has_value(); });
  router.declareStandardRoutes();
  ui::registerStandardScreens(router, *world.context);
  ui::AuthRefresh refresh(world.context->authUser());
  QObject::connect(&refresh, &ui::AuthRefresh::changed, &router, &ui::Router::refresh);
  ui::HalvorenApp window(*world.context, router);
  ScriptedViewerController* tab = nullptr;
  ViewerHubEnv env;
  env.createController = [&tab](ViewerConnectionInputs inputs) {
    tab = new ScriptedViewerController(std::move(inputs));
    return tab;
  };
  env.screenEnv.setFullScreen = [](QWidget*, bool) {};
  window.setDeskOverlay(new ViewerDeskOverlay(world.context->viewerDesk(), env));
  window.prepareWindow();
  // The off-screen display is smaller than the real one, which fits the whole window.
  window.setMinimumSize(ui::HalvorenApp::kMinWidth, ui::HalvorenApp::kMinHeight);
  window.resize(ui::HalvorenApp::kWidth, ui::HalvorenApp::kHeight);
  window.showAndFocus();
  router.go(QStringLiteral("/"));
  world.signUp();
  ui::HomeScreen* home = nullptr;
  EXPECT_TRUE(pumpUntil([&] {
    home = qobject_cast<ui::HomeScreen*>(window.currentScreen());
    return home && home->isVisible();
  }));
  if (!home) return spots;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  spots.codeField = centreIn(&window, home->codeField());
  spots.passwordField = centreIn(&window, home->passwordField());
  auto* connect = home->findChild<QPushButton*>(QStringLiteral("connect"));
  EXPECT_NE(connect, nullptr);
  if (!connect) return spots;
  spots.connectEdge = connect->mapTo(&window, QPoint(8, connect->height() / 2));
  spots.connectColour = window.grab().toImage().pixelColor(spots.connectEdge);

  EXPECT_EQ(openRemoteViewer(world.context->viewerDesk(), QStringLiteral("100200300"),
                             QStringLiteral("any-password"), QString()),
            std::nullopt);
  QWidget* screenshot = nullptr;
  EXPECT_TRUE(pumpUntil([&] {
    screenshot = window.findChild<QWidget*>(QStringLiteral("viewer.screenshot"));
    return tab && screenshot && screenshot->isVisible();
  }));
  if (!screenshot) return spots;
  tab->connectSession();
  tab->setStatus(ViewerPhase::connected);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  spots.screenshotButton = centreIn(&window, screenshot);
  world.context->viewerDesk().closeAll();
  EXPECT_TRUE(pumpWithDeletesUntil(
      [&] { return window.findChild<QWidget*>(QStringLiteral("viewer.screenshot")) == nullptr; }));
  return spots;
}

class ViewerWindowEndToEnd : public testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    std::printf("[e2e] kept the host's files in %s and the viewer's in %s\n", qPrintable(hostProfile.keep()),
                qPrintable(viewerProfile.keep()));
  }

  // The viewer's display as last seen, kept with the viewer's files.
  void saveScreen(const QImage& screen) {
    screen.save(QDir(viewerProfile.home()).filePath(QStringLiteral("screen.png")));
  }

  Profile hostProfile;
  Profile viewerProfile;
};

TEST_F(ViewerWindowEndToEnd, ConnectByCodeClickTypeAndCapture) {
  const WindowSpots spots = measureWindow();
  ASSERT_FALSE(spots.screenshotButton.isNull());

  XvfbDisplay hostX;
  XvfbDisplay viewerX;
  ASSERT_TRUE(hostX.start(kHostWidth, kHostHeight)) << hostX.error().toStdString();
  ASSERT_TRUE(viewerX.start(kViewerScreenWidth, kViewerScreenHeight)) << viewerX.error().toStdString();
  hostX.run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), kRootColour.name()});
  ASSERT_TRUE(hostX.error().isEmpty()) << hostX.error().toStdString();

  QTemporaryDir cloudData;
  CloudServiceProcess cloud(cloudData.path());
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
  {
    CloudAccount owner(cloud.baseUrl());
    runSync(owner.auth->registerAccount(kEmail, kAccountPassword), kWatchdog);
  }

  // The host: signs in with the account password on its first run and prints its identity.
  QProcess host;
  QProcessEnvironment hostEnv = hostProfile.environment(hostX, cloud.baseUrl());
  hostEnv.insert(QStringLiteral("HALVOREN_PASSWORD"), kAccountPassword);
  host.setProcessEnvironment(hostEnv);
  host.setStandardErrorFile(QDir(hostProfile.home()).filePath(QStringLiteral("agent.err")));
  host.start(halvorenBinary(),
             {QStringLiteral("--agent"), QStringLiteral("--no-lan"), QStringLiteral("--email"), kEmail});
  QString hostOut;
  QRegularExpressionMatch identity;
  ASSERT_TRUE(pumpUntil(
      [&] {
        hostOut += QString::fromUtf8(host.readAllStandardOutput());
        identity = QRegularExpression(QStringLiteral("^device_code=(\\d+) password=(\\S+)$"),
                                      QRegularExpression::MultilineOption)
                       .match(hostOut);
        return identity.hasMatch() && hostOut.contains(QStringLiteral("state=reachable code=reachable"));
      },
      kSlowStepLimitMs))
      << hostOut.toStdString();
  const QString code = identity.captured(1);
  const QString devicePassword = identity.captured(2);

  QProcess events;
  events.setProcessEnvironment(hostX.environment());
  events.start(QStringLiteral("xev"), {QStringLiteral("-geometry"),
                                       QStringLiteral("%1x%2+%3+%4")
                                           .arg(kEventWindow.width())
                                           .arg(kEventWindow.height())
                                           .arg(kEventWindow.x())
                                           .arg(kEventWindow.y()),
                                       QStringLiteral("-event"), QStringLiteral("keyboard"),
                                       QStringLiteral("-event"), QStringLiteral("button")});
  ASSERT_TRUE(events.waitForStarted());
  ASSERT_TRUE(pumpUntil([&] {
    return hostX.run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")})
        .contains(QStringLiteral("Event Tester"));
  }));

  // The viewer: the application window, already signed in. Signed in, it serves LAN viewers on
  // the fixed port, which the test holds until the window has gone.
  LanPortLock lanPort;
  ASSERT_TRUE(lanPort.locked());
  viewerProfile.signIn(cloud.baseUrl(), kEmail, kAccountPassword);
  QProcess viewer;
  viewer.setProcessEnvironment(viewerProfile.environment(viewerX, cloud.baseUrl()));
  viewer.setStandardOutputFile(QDir(viewerProfile.home()).filePath(QStringLiteral("window.out")));
  viewer.setStandardErrorFile(QDir(viewerProfile.home()).filePath(QStringLiteral("window.err")));
  viewer.start(halvorenBinary(), {});
  ASSERT_TRUE(viewer.waitForStarted());

  auto xdotool = [&](const QStringList& arguments) {
    return viewerX.run(QStringLiteral("xdotool"), arguments);
  };
  auto click = [&](QPoint at) {
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("click"), QStringLiteral("1")});
  };
  QPoint origin;
  ASSERT_TRUE(pumpUntil(
      [&] {
        const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(viewer.processId())})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : windows) {
          const QString shape = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
          auto value = [&](const char* key) {
            return QRegularExpression(QStringLiteral("%1=(-?\\d+)").arg(QLatin1String(key)))
                .match(shape)
                .captured(1)
                .toInt();
          };
          if (value("WIDTH") != ui::HalvorenApp::kWidth || value("HEIGHT") != ui::HalvorenApp::kHeight)
            continue;
          origin = QPoint(value("X"), value("Y"));
          return true;
        }
        return false;
      },
      kSlowStepLimitMs));
  QImage screen;
  const bool homeUp = pumpUntil(
      [&] {
        screen = grabXScreen(viewerX.displayName());
        return near(screen.pixelColor(origin + spots.connectEdge), spots.connectColour, 12);
      },
      kSlowStepLimitMs);
  if (!homeUp) saveScreen(screen);
  ASSERT_TRUE(homeUp) << "the home screen did not come up where the window's layout puts it";

  // Connect by code from the home screen, as typed by hand.
  click(origin + spots.codeField);
  xdotool({QStringLiteral("type"), code});
  click(origin + spots.passwordField);
  xdotool({QStringLiteral("type"), devicePassword});
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});

  // The host's screen, read back from the viewer's display.
  QRect picture;
  QString problem;
  const bool shown = pumpUntil(
      [&] {
        screen = grabXScreen(viewerX.displayName());
        picture = findHostPicture(screen);
        problem = pictureProblem(screen, picture);
        return problem.isEmpty();
      },
      kSlowStepLimitMs);
  if (!shown) saveScreen(screen);
  ASSERT_TRUE(shown) << problem.toStdString();

  // A click in the picture presses the host's button at the mapped place and leaves its pointer
  // there. The first clicks may come before the input channel is open.
  QString seen;
  ASSERT_TRUE(pumpUntil([&] {
    click(toShown(picture, kClickTarget));
    seen += QString::fromLocal8Bit(events.readAllStandardOutput());
    return seen.contains(QStringLiteral("ButtonPress"));
  }));
  auto presses =
      QRegularExpression(QStringLiteral("ButtonPress event[^\\n]*\\n[^\\n]*root:\\((\\d+),(\\d+)\\)"))
          .globalMatch(seen);
  ASSERT_TRUE(presses.hasNext()) << seen.right(600).toStdString();
  while (presses.hasNext()) {
    const QRegularExpressionMatch press = presses.next();
    EXPECT_NEAR(press.captured(1).toInt(), kClickTarget.x(), kPointerTolerance)
        << press.captured(0).toStdString();
    EXPECT_NEAR(press.captured(2).toInt(), kClickTarget.y(), kPointerTolerance)
        << press.captured(0).toStdString();
  }
  const QString location =
      hostX.run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
  EXPECT_NEAR(QRegularExpression(QStringLiteral("X=(\\d+)")).match(location).captured(1).toInt(),
              kClickTarget.x(), kPointerTolerance)
      << location.toStdString();
  EXPECT_NEAR(QRegularExpression(QStringLiteral("Y=(\\d+)")).match(location).captured(1).toInt(),
              kClickTarget.y(), kPointerTolerance)
      << location.toStdString();

  // Typing reaches the window under the host's pointer.
  xdotool({QStringLiteral("type"), QStringLiteral("hv")});
  ASSERT_TRUE(pumpUntil([&] {
    seen += QString::fromLocal8Bit(events.readAllStandardOutput());
    return seen.contains(QStringLiteral("keysym 0x68, h")) && seen.contains(QStringLiteral("keysym 0x76, v"));
  })) << seen.right(600).toStdString();

  // The screenshot button writes the picture under Downloads and lists it for the device.
  click(origin + spots.screenshotButton);
  QList<QJsonObject> listed;
  ASSERT_TRUE(pumpUntil([&] {
    listed = viewerProfile.screenshots(code);
    return !listed.isEmpty();
  }));
  const QString path = listed.first().value(QStringLiteral("path")).toString();
  EXPECT_TRUE(path.startsWith(
      QDir(viewerProfile.home()).filePath(QStringLiteral("Downloads/Halvoren/Screenshots/Screenshot_")) +
      code + QStringLiteral("_")))
      << path.toStdString();
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull()) << path.toStdString();
  EXPECT_EQ(pictureProblem(shot, findHostPicture(shot)), QString());

  stop(viewer);
  stop(host);
  events.kill();
  events.waitForFinished();
}

}  // namespace
}  // namespace halvoren::test
