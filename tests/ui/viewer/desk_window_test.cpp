// The application window as a person uses it: the real halvoren process on an X server with a
// window manager (openbox), hosts (`halvoren --agent`, or a second application window) on their
// own X servers, the real halvoren-cloud on loopback. Every press and key goes through the X
// server with xdotool, at places taken from the same window built off screen in this process;
// what happened is read back from the displays (the hosts' colours in the viewer's screen, the
// keys an event window on the host received, the window's geometry).
#include "core/async/run_sync.h"
#include "services/cloud/auth_user_notifier.h"
#include "services/viewer/viewer_desk.h"
#include "support/cloud_account.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/lan_port_lock.h"
#include "support/x_windows.h"
#include "support/xvfb_display.h"
#include "ui/app/auth_refresh.h"
#include "ui/app/halvoren_app.h"
#include "ui/app/router.h"
#include "ui/app/standard_screens.h"
#include "ui/features/home/home_screen.h"
#include "ui/features/shell/rail_entry.h"
#include "ui/features/viewer/session_chip.h"
#include "ui/features/viewer/tab_strip.h"
#include "ui/features/viewer/viewer_desk_overlay.h"
#include "ui/viewer/app_profile.h"
#include "ui/viewer/scripted_viewer_controller.h"
#include "ui/viewer/x_screen_grab.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui_support/ui_world.h"
#include "wording/viewer_wording.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>

namespace halvoren::test {
namespace {

const QString kEmail = QStringLiteral("desk-window@example.com");
const QString kAccountPassword = QStringLiteral("desk-window-pass-1");
constexpr int kSlowStepLimitMs = 90000;
const Ms kWatchdog{20000};
constexpr int kHostWidth = 640;
constexpr int kHostHeight = 480;
// One root colour per host, none of them used by the window over a large area.
const QColor kHostColours[] = {QColor(200, 40, 160), QColor(40, 120, 230), QColor(230, 160, 20),
                               QColor(30, 170, 90)};
constexpr int kColourTolerance = 40;

bool near(const QColor& seen, const QColor& expected, int tolerance = kColourTolerance) {
  return std::abs(seen.red() - expected.red()) <= tolerance &&
         std::abs(seen.green() - expected.green()) <= tolerance &&
         std::abs(seen.blue() - expected.blue()) <= tolerance;
}

// The share of an area of the image in one colour, sampled on a 4-pixel grid.
double colourShare(const QImage& image, const QRect& area, const QColor& colour) {
  const QRect r = area.intersected(image.rect());
  int hits = 0, all = 0;
  for (int y = r.top(); y <= r.bottom(); y += 4)
    for (int x = r.left(); x <= r.right(); x += 4, ++all)
      if (near(image.pixelColor(x, y), colour)) ++hits;
  return all ? double(hits) / all : 0;
}

// Where a colour fills whole rows of the image: the box of the rows with a long run of it.
QRect colourBox(const QImage& image, const QColor& colour) {
  int top = -1, bottom = -1, left = image.width(), right = -1;
  for (int y = 0; y < image.height(); y += 2) {
    int count = 0, first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
      if (!near(image.pixelColor(x, y), colour)) continue;
      ++count;
      if (first < 0) first = x;
      last = x;
    }
    if (count < 100) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (top < 0) return {};
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

QPoint centreIn(QWidget* window, QWidget* widget) {
  return widget->mapTo(window, widget->rect().center());
}

// The window's places, from the same main window and screens built off screen at the real
// window's size, signed in, with the tabs the real one will have (their connections scripted).
struct DeskSpots {
  QPoint codeField;
  QPoint passwordField;
  QPoint connectEdge;
  QColor connectColour;
  QPoint railHistory;
  QPoint railHome;
  QPoint add;
  QPoint layout;
  QList<QPoint> chips;
  QList<QPoint> chipCloses;
  QPoint sendFile;
  // The first tab's full-screen button, and the same button seen from the window's top right
  // corner (where it stays when the window fills the display).
  QPoint fullScreen;
  QPoint fullScreenFromTopRight;
};

DeskSpots measureDesk(const QStringList& codes, QSize windowSize) {
  DeskSpots spots;
  UiWorld world;
  ui::Router router([&world] { return world.context->authUser().state().has_value(); });
  router.declareStandardRoutes();
  ui::registerStandardScreens(router, *world.context);
  ui::AuthRefresh refresh(world.context->authUser());
  QObject::connect(&refresh, &ui::AuthRefresh::changed, &router, &ui::Router::refresh);
  ui::HalvorenApp window(*world.context, router);
  std::vector<ScriptedViewerController*> tabs;
  ViewerHubEnv env;
  env.createController = [&tabs](ViewerConnectionInputs inputs) {
    tabs.push_back(new ScriptedViewerController(std::move(inputs)));
    return tabs.back();
  };
  env.screenEnv.setFullScreen = [](QWidget*, bool) {};
  auto* overlay = new ViewerDeskOverlay(world.context->viewerDesk(), env);
  window.setDeskOverlay(overlay);
  window.prepareWindow();
  window.setMinimumSize(0, 0);
  window.resize(windowSize);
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
  if (!connect) return spots;
  spots.connectEdge = connect->mapTo(&window, QPoint(8, connect->height() / 2));
  spots.connectColour = window.grab().toImage().pixelColor(spots.connectEdge);
  for (ui::RailEntry* entry : window.findChildren<ui::RailEntry*>()) {
    if (entry->key() == QLatin1String("history")) spots.railHistory = centreIn(&window, entry);
    if (entry->key() == QLatin1String("home")) spots.railHome = centreIn(&window, entry);
  }

  if (codes.isEmpty()) return spots;
  for (const QString& code : codes)
    EXPECT_EQ(openRemoteViewer(world.context->viewerDesk(), code, QStringLiteral("any"), QString()),
              std::nullopt);
  EXPECT_TRUE(pumpUntil([&] { return overlay->hub() && tabs.size() == size_t(codes.size()); }));
  if (!overlay->hub()) return spots;
  for (ScriptedViewerController* tab : tabs) {
    tab->connectSession();
    tab->setStatus(ViewerPhase::connected);
  }
  TabStrip* strip = overlay->hub()->tabStrip();
  // The chips sit side by side once the strip's scrolled row has been laid out.
  EXPECT_TRUE(pumpUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QList<SessionChip*> chips = strip->chips();
    if (chips.size() != codes.size()) return false;
    for (int i = 1; i < chips.size(); ++i)
      if (chips[i]->mapTo(&window, QPoint()).x() <= chips[i - 1]->mapTo(&window, QPoint()).x() + 20)
        return false;
    return true;
  }));
  spots.add = centreIn(&window, strip->addButton());
  spots.layout = centreIn(&window, strip->layoutButton());
  for (SessionChip* chip : strip->chips()) {
    // On the title, clear of the close button.
    spots.chips << chip->mapTo(&window, QPoint(24, chip->height() / 2));
    spots.chipCloses << centreIn(&window, chip->findChild<QWidget*>(QStringLiteral("viewer.chipClose")));
  }
  if (QWidget* send = window.findChild<QWidget*>(QStringLiteral("viewer.sendFile"));
      send && send->isVisible())
    spots.sendFile = centreIn(&window, send);
  // Every tab has its own header; the shown one's button is where any tab's would be.
  for (QWidget* full : window.findChildren<QWidget*>(QStringLiteral("viewer.fullScreen"))) {
    if (!full->isVisible()) continue;
    spots.fullScreen = centreIn(&window, full);
    spots.fullScreenFromTopRight = QPoint(window.width() - spots.fullScreen.x(), spots.fullScreen.y());
  }
  world.context->viewerDesk().closeAll();
  pumpWithDeletesUntil([&] { return overlay->hub() == nullptr; });
  return spots;
}

// One `halvoren --agent` serving its own X server, whose root shows its own colour.
struct AgentHost {
  XvfbDisplay x;
  Profile profile;
  QProcess process;
  QString output;
  QString code;
  QString password;
};

// A process of the application and what it printed.
struct AppProcess {
  QProcess process;
  QString output;
  QString read() {
    output += QString::fromUtf8(process.readAll());
    return output;
  }
};

class DeskWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
    CloudAccount owner(cloud.baseUrl());
    runSync(owner.auth->registerAccount(kEmail, kAccountPassword), kWatchdog);
  }

  void TearDown() override {
    for (auto& host : hosts) stop(host->process);
    for (auto& app : apps) stop(app->process);
    if (HasFailure()) {
      if (!lastScreen.isNull())
        lastScreen.save(QDir(viewerProfile.keep()).filePath(QStringLiteral("screen.png")));
      std::printf("[desk] kept the viewer's files in %s\n", qPrintable(viewerProfile.keep()));
      for (size_t i = 0; i < apps.size(); ++i) {
        QFile out(QDir(viewerProfile.home()).filePath(QStringLiteral("app%1.out").arg(i)));
        if (out.open(QIODevice::WriteOnly)) out.write(apps[i]->read().toUtf8());
      }
    }
  }

  // Starts the hosts together and waits until each has printed its identity and is reachable.
  void startAgents(int count, QSize screen = QSize(kHostWidth, kHostHeight)) {
    for (int i = 0; i < count; ++i) {
      auto host = std::make_unique<AgentHost>();
      ASSERT_TRUE(host->x.start(screen.width(), screen.height())) << host->x.error().toStdString();
      host->x.run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), kHostColours[i].name()});
      QProcessEnvironment env = host->profile.environment(host->x, cloud.baseUrl());
      env.insert(QStringLiteral("HALVOREN_PASSWORD"), kAccountPassword);
      host->process.setProcessEnvironment(env);
      host->process.setProcessChannelMode(QProcess::MergedChannels);
      host->process.start(halvorenBinary(), {QStringLiteral("--agent"), QStringLiteral("--no-lan"),
                                             QStringLiteral("--email"), kEmail});
      ASSERT_TRUE(host->process.waitForStarted());
      hosts.push_back(std::move(host));
    }
    static const QRegularExpression identity(QStringLiteral("^device_code=(\\d+) password=(\\S+)$"),
                                             QRegularExpression::MultilineOption);
    for (auto& host : hosts) {
      ASSERT_TRUE(pumpUntil(
          [&] {
            host->output += QString::fromUtf8(host->process.readAll());
            const auto m = identity.match(host->output);
            host->code = m.captured(1);
            host->password = m.captured(2);
            return m.hasMatch() && host->output.contains(QStringLiteral("state=reachable code=reachable"));
          },
          kSlowStepLimitMs))
          << host->output.toStdString();
    }
  }

  // The application window on a display of its own with a window manager, signed in. Signed in,
  // it serves LAN viewers on the fixed port, which the test holds while its windows run.
  AppProcess& startWindow(XvfbDisplay& display, Profile& profile) {
    if (!lanPort) lanPort.emplace();
    EXPECT_TRUE(lanPort->locked());
    profile.signIn(cloud.baseUrl(), kEmail, kAccountPassword);
    apps.push_back(std::make_unique<AppProcess>());
    AppProcess& app = *apps.back();
    app.process.setProcessEnvironment(profile.environment(display, cloud.baseUrl()));
    app.process.setProcessChannelMode(QProcess::MergedChannels);
    app.process.start(halvorenBinary(), {});
    EXPECT_TRUE(app.process.waitForStarted());
    return app;
  }

  void startViewerDisplay(int width, int height) {
    ASSERT_TRUE(viewerX.start(width, height)) << viewerX.error().toStdString();
    ASSERT_TRUE(viewerWm.start()) << "openbox is not installed (scripts/install-deps)";
  }

  // The main window of a process (the largest of its mapped windows), once it is mapped.
  std::optional<WindowBox> mainWindow(XvfbDisplay& display, AppProcess& app) {
    std::optional<WindowBox> found;
    pumpUntil(
        [&] {
          for (const WindowBox& box : visibleWindows(display, app.process.processId()))
            if (box.width >= 600 && (!found || box.width * box.height > found->width * found->height))
              found = box;
          return found.has_value() || app.process.state() == QProcess::NotRunning;
        },
        kSlowStepLimitMs);
    return found;
  }

  QString xdotool(XvfbDisplay& display, const QStringList& arguments) {
    return display.run(QStringLiteral("xdotool"), arguments);
  }
  void click(XvfbDisplay& display, QPoint at) {
    xdotool(display, {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                      QStringLiteral("click"), QStringLiteral("1")});
  }
  void type(XvfbDisplay& display, const QString& text) {
    xdotool(display, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
  }
  void key(XvfbDisplay& display, const QString& name) { xdotool(display, {QStringLiteral("key"), name}); }

  // Waits until the window's area of the screen passes the check.
  bool screenShows(XvfbDisplay& display, const WindowBox& window,
                   const std::function<bool(const QImage&)>& check, int limitMs = kSlowStepLimitMs) {
    return pumpUntil(
        [&] {
          lastScreen = grabXScreen(display.displayName()).copy(window.rect());
          return !lastScreen.isNull() && check(lastScreen);
        },
        limitMs);
  }
  // The window as last read back, as a picture for review when the screenshot run asks for them.
  void saveScene(const QString& name) {
    const QString dir = qEnvironmentVariable("HALVOREN_SCREENSHOTS_DIR");
    if (!dir.isEmpty() && !lastScreen.isNull())
      lastScreen.save(QDir(dir).filePath(name + QStringLiteral(".png")));
  }
  // The hosts whose colour fills a good part of the window (a whole tab, or a grid cell).
  std::set<int> hostsShown(const QImage& window) {
    std::set<int> shown;
    for (int i = 0; i < int(hosts.size()); ++i)
      if (colourShare(window, window.rect(), kHostColours[i]) > 0.04) shown.insert(i);
    return shown;
  }

  // The home screen is up: the connect button has its colour where the window's layout puts it.
  bool homeUp(XvfbDisplay& display, const WindowBox& window, const DeskSpots& spots) {
    return screenShows(display, window, [&](const QImage& shot) {
      return near(shot.pixelColor(spots.connectEdge), spots.connectColour, 12);
    });
  }

  // Connects by code and password from the home screen, typed by hand.
  void connectFromHome(const WindowBox& window, const DeskSpots& spots, const AgentHost& host) {
    click(viewerX, window.origin() + spots.codeField);
    type(viewerX, host.code);
    click(viewerX, window.origin() + spots.passwordField);
    type(viewerX, host.password);
    key(viewerX, QStringLiteral("Return"));
  }

  // Declared first: let go of only after every window below has gone.
  std::optional<LanPortLock> lanPort;
  QTemporaryDir cloudData;
  CloudServiceProcess cloud{cloudData.path()};
  XvfbDisplay viewerX;
  WindowManager viewerWm{viewerX};
  Profile viewerProfile;
  std::vector<std::unique_ptr<AgentHost>> hosts;
  std::vector<std::unique_ptr<AppProcess>> apps;
  QImage lastScreen;
};

QStringList codesOf(const std::vector<std::unique_ptr<AgentHost>>& hosts) {
  QStringList codes;
  for (const auto& host : hosts) codes << host->code;
  return codes;
}

// Four hosts, the desk's limit: the first connected from the home screen, the others from the
// desk's "+"; then a chip, the grid toggle and a chip's close button, each pressed as a person
// presses them, under the window manager that would take a press on a drag strip for a move.
TEST_F(DeskWindowTest, ChipsTheirCloseButtonsAddAndGridTakeTheirClicks) {
  constexpr int kHosts = 4;
  startAgents(kHosts);
  ASSERT_FALSE(HasFatalFailure());
  startViewerDisplay(1920, 1080);
  AppProcess& app = startWindow(viewerX, viewerProfile);
  const std::optional<WindowBox> window = mainWindow(viewerX, app);
  ASSERT_TRUE(window) << app.read().toStdString();
  const DeskSpots spots = measureDesk(codesOf(hosts), QSize(window->width, window->height));
  ASSERT_EQ(spots.chips.size(), kHosts);
  ASSERT_TRUE(homeUp(viewerX, *window, spots)) << "the home screen did not come up";

  connectFromHome(*window, spots, *hosts[0]);
  ASSERT_TRUE(screenShows(viewerX, *window, [&](const QImage& s) {
    return hostsShown(s) == std::set<int>{0};
  })) << "the first host's screen is not shown";
  saveScene(QStringLiteral("desk_real_one_tab"));

  // Full screen from the tab's header: the window fills the display with the remote picture,
  // and the same button, now the exit, brings the window back to where it was.
  const WindowBox wholeDisplay{{}, 0, 0, 1920, 1080};
  ASSERT_FALSE(spots.fullScreen.isNull()) << "no full-screen button was measured";
  click(viewerX, window->origin() + spots.fullScreen);
  ASSERT_TRUE(screenShows(viewerX, wholeDisplay, [&](const QImage& s) {
    return colourBox(s, kHostColours[0]).height() > window->height;
  })) << "the full-screen button did not give the picture the whole display";
  saveScene(QStringLiteral("desk_real_full_screen"));
  click(viewerX,
        QPoint(wholeDisplay.width - spots.fullScreenFromTopRight.x(), spots.fullScreenFromTopRight.y()));
  ASSERT_TRUE(pumpUntil(
      [&] {
        for (const WindowBox& box : visibleWindows(viewerX, app.process.processId()))
          if (box.rect() == window->rect()) return true;
        return false;
      },
      kSlowStepLimitMs))
      << "leaving full screen did not put the window back";
  ASSERT_TRUE(
      screenShows(viewerX, *window, [&](const QImage& s) { return hostsShown(s) == std::set<int>{0}; }));
  for (int i = 1; i < kHosts; ++i) {
    // "+" opens the add dialog with the code field focused; the new tab becomes the active one.
    click(viewerX, window->origin() + spots.add);
    type(viewerX, hosts[i]->code);
    key(viewerX, QStringLiteral("Tab"));
    type(viewerX, hosts[i]->password);
    key(viewerX, QStringLiteral("Return"));
    ASSERT_TRUE(
        screenShows(viewerX, *window, [&](const QImage& s) { return hostsShown(s) == std::set<int>{i}; }))
        << "after \"+\" the tab of host " << i << " is not the one shown";
  }

  click(viewerX, window->origin() + spots.chips[0]);
  ASSERT_TRUE(screenShows(viewerX, *window, [&](const QImage& s) {
    return hostsShown(s) == std::set<int>{0};
  })) << "a press on the first chip did not show its tab";

  click(viewerX, window->origin() + spots.layout);
  ASSERT_TRUE(screenShows(viewerX, *window, [&](const QImage& s) {
    return hostsShown(s) == std::set<int>{0, 1, 2, 3};
  })) << "the grid button did not show the four tabs together";
  saveScene(QStringLiteral("desk_real_four_tabs_grid"));

  click(viewerX, window->origin() + spots.chipCloses[kHosts - 1]);
  ASSERT_TRUE(screenShows(viewerX, *window, [&](const QImage& s) {
    return hostsShown(s) == std::set<int>{0, 1, 2};
  })) << "the last chip's close button did not close its tab";
  // The host sees its viewer go: reachable again after being controlled.
  AgentHost& closed = *hosts[kHosts - 1];
  EXPECT_TRUE(pumpUntil(
      [&] {
        closed.output += QString::fromUtf8(closed.process.readAll());
        const qsizetype controlled = closed.output.lastIndexOf(QStringLiteral("state=in_session"));
        return controlled >= 0 &&
               closed.output.lastIndexOf(QStringLiteral("state=reachable code=reachable")) > controlled;
      },
      kSlowStepLimitMs))
      << closed.output.right(2000).toStdString();
}

// Each edge and corner pulls its own sides through the window manager's resize; a press on the
// bare top strip and a pull moves the window without resizing it. The window manager takes over
// the pull from where the pointer is when it gets the request, so the first steps of a pull
// may be lost: at least three fifths of it must arrive, the other sides stay where they were.
bool followed(int change, int pull) {
  constexpr int kTolerance = 6;
  if (pull == 0) return std::abs(change) <= kTolerance;
  return std::abs(change) >= std::abs(pull) * 3 / 5 && std::abs(change) <= std::abs(pull) + kTolerance &&
         (change > 0) == (pull > 0);
}

TEST_F(DeskWindowTest, EveryEdgeAndCornerResizesAndTheBareStripMoves) {
  startViewerDisplay(1920, 1080);
  AppProcess& app = startWindow(viewerX, viewerProfile);
  std::optional<WindowBox> window = mainWindow(viewerX, app);
  ASSERT_TRUE(window) << app.read().toStdString();
  // A pull of the pointer in steps, as a hand moves, each step given time to reach the window
  // (the window manager takes the pull over only once the application asked it to).
  auto pull = [&](const QString& id, QPoint from, QPoint by) {
    constexpr int kSteps = 10;
    constexpr int kStepWaitMs = 1500;
    xdotool(viewerX, {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"});
    for (int step = 1; step <= kSteps; ++step) {
      const std::optional<WindowBox> was = windowGeometry(viewerX, id);
      const QPoint at = from + by * step / kSteps;
      xdotool(viewerX, {"mousemove", QString::number(at.x()), QString::number(at.y())});
      pumpUntil(
          [&] {
            const std::optional<WindowBox> now = windowGeometry(viewerX, id);
            return was && now && now->rect() != was->rect();
          },
          kStepWaitMs);
    }
    xdotool(viewerX, {"mouseup", "1"});
  };
  struct Pull {
    const char* name;
    // Where to press, as a share of the window's width and height (0 or 1: on that edge).
    double fx, fy;
    QPoint by;
    // The change of x, y, width, height expected.
    int dx, dy, dw, dh;
  };
  const Pull pulls[] = {
      {"right", 1, 0.5, {120, 0}, 0, 0, 120, 0},        {"bottom", 0.5, 1, {0, 80}, 0, 0, 0, 80},
      {"left", 0, 0.5, {-100, 0}, -100, 0, 100, 0},     {"top", 0.5, 0, {0, -60}, 0, -60, 0, 60},
      {"top-left", 0, 0, {-50, -40}, -50, -40, 50, 40}, {"bottom-right", 1, 1, {-90, -70}, 0, 0, -90, -70},
  };
  auto describe = [](const WindowBox& b) {
    return QStringLiteral("%1,%2 %3x%4").arg(b.x).arg(b.y).arg(b.width).arg(b.height).toStdString();
  };
  for (const Pull& p : pulls) {
    SCOPED_TRACE(p.name);
    const WindowBox before = *window;
    // One pixel inside the edge.
    const QPoint from(before.x + (p.fx == 0   ? 1
                                  : p.fx == 1 ? before.width - 2
                                              : int(p.fx * before.width)),
                      before.y + (p.fy == 0   ? 1
                                  : p.fy == 1 ? before.height - 2
                                              : int(p.fy * before.height)));
    pull(before.id, from, p.by);
    const bool resized = pumpUntil([&] {
      window = windowGeometry(viewerX, before.id);
      return window && followed(window->x - before.x, p.dx) && followed(window->y - before.y, p.dy) &&
             followed(window->width - before.width, p.dw) && followed(window->height - before.height, p.dh);
    });
    ASSERT_TRUE(window);
    EXPECT_TRUE(resized) << "from " << describe(before) << " to " << describe(*window);
  }

  // The bare strip right of the rail's brand, over the home screen's header.
  const WindowBox before = *window;
  pull(before.id, QPoint(before.x + 300, before.y + 14), QPoint(160, 80));
  EXPECT_TRUE(pumpUntil([&] {
    window = windowGeometry(viewerX, before.id);
    return window && followed(window->x - before.x, 160) && followed(window->y - before.y, 80) &&
           window->width == before.width && window->height == before.height;
  })) << "the strip did not move the window: from "
      << describe(before) << " to " << describe(*window);
}

// A screen 768 pixels high gets the whole window, buttons included, centred on it.
TEST_F(DeskWindowTest, TheFirstSizeFitsASmallScreenCentred) {
  startViewerDisplay(1366, 768);
  AppProcess& app = startWindow(viewerX, viewerProfile);
  const std::optional<WindowBox> window = mainWindow(viewerX, app);
  ASSERT_TRUE(window) << app.read().toStdString();
  EXPECT_TRUE(QRect(0, 0, 1366, 768).contains(window->rect()))
      << window->x << "," << window->y << " " << window->width << "x" << window->height;
  EXPECT_NEAR(window->x + window->width / 2, 1366 / 2, 2);
  EXPECT_NEAR(window->y + window->height / 2, 768 / 2, 2);
  EXPECT_EQ(window->width, ui::HalvorenApp::kWidth);
}

// A key event window on the host, its keys read from what it prints.
QSet<QString> keysSeen(const QString& events) {
  QSet<QString> names;
  static const QRegularExpression keysym(
      QStringLiteral("KeyPress event.*\\n.*\\n.*keysym 0x[0-9a-f]+, (\\w+)\\)"));
  for (auto it = keysym.globalMatch(events); it.hasNext();) names.insert(it.next().captured(1));
  return names;
}

// "发送文件" opens the file dialog over a live tab; a path typed into it, its completion list
// open, Enter and Escape included, stays in the dialog. The host's focused window gets the keys
// typed into the tab before and after, and nothing between.
TEST_F(DeskWindowTest, KeysTypedIntoTheFileDialogOverALiveTabStayLocal) {
  startAgents(1, QSize(800, 600));
  ASSERT_FALSE(HasFatalFailure());
  AgentHost& host = *hosts[0];
  const QRect eventWindow(200, 150, 400, 300);
  QProcess events;
  events.setProcessEnvironment(host.x.environment());
  events.start(QStringLiteral("xev"), {QStringLiteral("-geometry"),
                                       QStringLiteral("%1x%2+%3+%4")
                                           .arg(eventWindow.width())
                                           .arg(eventWindow.height())
                                           .arg(eventWindow.x())
                                           .arg(eventWindow.y()),
                                       QStringLiteral("-event"), QStringLiteral("keyboard"),
                                       QStringLiteral("-event"), QStringLiteral("button")});
  ASSERT_TRUE(events.waitForStarted());
  QString seen;
  auto readEvents = [&] {
    seen += QString::fromLocal8Bit(events.readAllStandardOutput());
    return seen;
  };

  startViewerDisplay(1920, 1080);
  AppProcess& app = startWindow(viewerX, viewerProfile);
  const std::optional<WindowBox> window = mainWindow(viewerX, app);
  ASSERT_TRUE(window) << app.read().toStdString();
  const DeskSpots spots = measureDesk({host.code}, QSize(window->width, window->height));
  ASSERT_FALSE(spots.sendFile.isNull());
  ASSERT_TRUE(homeUp(viewerX, *window, spots));
  connectFromHome(*window, spots, host);
  QRect picture;
  ASSERT_TRUE(screenShows(viewerX, *window, [&](const QImage& s) {
    picture = colourBox(s, kHostColours[0]);
    return picture.width() > 300;
  }));
  // The event window's middle as drawn in the viewer; focus follows the pointer on the host.
  const QPoint target = window->origin() + picture.topLeft() +
                        QPoint(eventWindow.center().x() * picture.width() / 800,
                               eventWindow.center().y() * picture.height() / 600);
  ASSERT_TRUE(pumpUntil([&] {
    click(viewerX, target);
    return readEvents().contains(QStringLiteral("ButtonPress"));
  }));
  type(viewerX, QStringLiteral("hv"));
  ASSERT_TRUE(pumpUntil([&] { return keysSeen(readEvents()).contains(QStringLiteral("v")); }))
      << "typing in the tab does not reach the host: " << seen.right(800).toStdString();

  const QList<WindowBox> before = visibleWindows(viewerX, app.process.processId());
  click(viewerX, window->origin() + spots.sendFile);
  std::optional<WindowBox> dialog;
  ASSERT_TRUE(pumpUntil([&] {
    for (const WindowBox& box : visibleWindows(viewerX, app.process.processId())) {
      bool old = false;
      for (const WindowBox& b : before) old = old || b.id == box.id;
      if (!old && box.width > 200) dialog = box;
    }
    return dialog.has_value();
  })) << "the file dialog did not open";
  ASSERT_TRUE(pumpUntil([&] { return xdotool(viewerX, {"getactivewindow"}).trimmed() == dialog->id; }));
  // "/t" opens the completion list; what follows is typed with it open.
  type(viewerX, QStringLiteral("/t"));
  type(viewerX, QStringLiteral("mp/"));
  key(viewerX, QStringLiteral("Return"));
  // Nothing in the folder starts so: no list is open, and one Escape closes the dialog.
  type(viewerX, QStringLiteral("zz"));
  key(viewerX, QStringLiteral("Escape"));
  ASSERT_TRUE(pumpUntil([&] {
    for (const WindowBox& box : visibleWindows(viewerX, app.process.processId()))
      if (box.id == dialog->id) return false;
    return true;
  })) << "the file dialog did not close on Escape";
  // The tab takes the keys again: a key typed now must arrive, after anything the dialog leaked.
  click(viewerX, target);
  type(viewerX, QStringLiteral("q"));
  ASSERT_TRUE(pumpUntil([&] { return keysSeen(readEvents()).contains(QStringLiteral("q")); }))
      << seen.right(800).toStdString();
  EXPECT_EQ(keysSeen(seen), (QSet<QString>{QStringLiteral("h"), QStringLiteral("v"), QStringLiteral("q")}))
      << seen.right(2000).toStdString();
  events.kill();
  events.waitForFinished();
}

// This machine controlled from elsewhere: going to 历史 and back to 远程 on its window rebuilds
// the home screen, and the session stays. The viewer is `halvoren --view --hold`, which prints
// a report every few seconds; two reports after the way back, still connected, with no retry
// and no new connection state, show the session was never cut.
TEST_F(DeskWindowTest, HistoryAndBackToRemoteKeepTheControlledSession) {
  XvfbDisplay hostX;
  ASSERT_TRUE(hostX.start(1280, 800)) << hostX.error().toStdString();
  WindowManager hostWm(hostX);
  ASSERT_TRUE(hostWm.start());
  Profile hostProfile;
  AppProcess& hostApp = startWindow(hostX, hostProfile);
  const std::optional<WindowBox> window = mainWindow(hostX, hostApp);
  ASSERT_TRUE(window) << hostApp.read().toStdString();
  const DeskSpots spots = measureDesk({}, QSize(window->width, window->height));
  ASSERT_TRUE(homeUp(hostX, *window, spots));
  std::pair<QString, QString> identity;
  ASSERT_TRUE(pumpUntil(
      [&] {
        identity = hostProfile.deviceIdentity();
        return !identity.first.isEmpty() && !identity.second.isEmpty();
      },
      kSlowStepLimitMs));

  Profile viewer;
  viewer.signIn(cloud.baseUrl(), kEmail, kAccountPassword);
  apps.push_back(std::make_unique<AppProcess>());
  AppProcess& view = *apps.back();
  QProcessEnvironment env = viewer.environment(hostX, cloud.baseUrl());
  env.insert(QStringLiteral("HALVOREN_DEVICE_PASSWORD"), identity.second);
  view.process.setProcessEnvironment(env);
  view.process.setProcessChannelMode(QProcess::MergedChannels);
  view.process.start(halvorenBinary(), {QStringLiteral("--view"), identity.first, QStringLiteral("--hold")});
  static const QRegularExpression iceUp(QStringLiteral(" ice=(connected|completed) "));
  ASSERT_TRUE(view.process.waitForStarted());
  ASSERT_TRUE(pumpUntil([&] { return iceUp.match(view.read()).hasMatch(); }, kSlowStepLimitMs))
      << view.read().toStdString();
  const int connectedAt = int(view.read().size());

  click(hostX, window->origin() + spots.railHistory);
  ASSERT_TRUE(pumpUntil([&] {
    const QImage shot = grabXScreen(hostX.displayName()).copy(window->rect());
    return !near(shot.pixelColor(spots.connectEdge), spots.connectColour, 12);
  })) << "历史 did not open";
  click(hostX, window->origin() + spots.railHome);
  ASSERT_TRUE(homeUp(hostX, *window, spots)) << "远程 did not come back";
  const int backAt = int(view.read().size());
  ASSERT_TRUE(pumpUntil([&] { return view.read().mid(backAt).count(QStringLiteral("[hold] 20")) >= 2; },
                        kSlowStepLimitMs))
      << view.read().toStdString();
  const QString after = view.read().mid(connectedAt);
  EXPECT_FALSE(after.contains(QStringLiteral("[view] "))) << "the connection changed state:\n"
                                                          << after.toStdString();
  QStringList reports;
  for (const QString& line : after.split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("[hold] 20"))) reports << line;
  ASSERT_FALSE(reports.isEmpty());
  EXPECT_TRUE(iceUp.match(reports.last()).hasMatch()) << after.toStdString();
  EXPECT_TRUE(reports.last().endsWith(QStringLiteral(" retries=0"))) << after.toStdString();
}

}  // namespace
}  // namespace halvoren::test
