// A quality chosen in the settings while this machine is being shared reaches the running share:
// the capture starts again with the new limits. Real halvoren-cloud, a viewer that speaks the
// signal protocol itself, the fake peer connection and a capturer that records what it is asked.
#include "agent/agent_host_support.h"
#include "core/protocol/message_types.h"
#include "support/fake_peer_connection.h"
#include "ui/features/settings/settings_screen.h"
#include "ui_support/ui_world.h"
#include "wording/agent_wording.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// A running capture that delivers no frames. It reports the limits it was given as its frame size,
// so the share has plausible numbers to work with.
class IdleStream final : public DesktopCaptureStream {
 public:
  explicit IdleStream(CaptureConstraints c) : _c(std::move(c)) {}
  QString sourceId() const override { return QStringLiteral("screen:0"); }
  QString sourceName() const override { return QStringLiteral("DP-1"); }
  int frameWidth() const override { return _c.maxWidth; }
  int frameHeight() const override { return _c.maxHeight; }
  CaptureCounters counters() const override { return {}; }
  void stop() override {}

 private:
  CaptureConstraints _c;
};

// Keeps the limits of each start in order. The length of `started` tells whether a capture began
// again, its last entry with which limits.
class RecordingCapturer final : public DesktopCapturer {
 public:
  QList<CaptureConstraints> started;
  std::vector<DesktopSourceInfo> listSources() override { return {{"screen:0", "DP-1"}}; }
  std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints& c,
                                                     CaptureFrameSink*) override {
    started.append(c);
    return std::make_unique<IdleStream>(c);
  }
};

TEST(SettingsShareRestart, AQualityChoiceRestartsARunningShareWithIt) {
  CloudAccount account(sharedCloud().baseUrl());
  // The cloud is shared between tests, so the process id goes into the address to keep another
  // test process from registering the same account.
  const QString email =
      QStringLiteral("settings-share-%1@example.com").arg(QCoreApplication::applicationPid());
  runSync(account.auth->registerAccount(email, "host-pass-1"), kAgentWatchdog);
  HostInputService input(nullptr);
  FakePeerConnectionFactory factory;
  RecordingCapturer capturer;
  AgentHostServices services{account.config,   *account.prefs, *account.local, *account.devices,
                             *account.runtime, input,          factory,        systemClock()};
  // The host gets a plain pointer. The capturer is declared before the host and so outlives it.
  services.capturer = &capturer;
  services.builtInStunUrls = {};
  AgentHost host(std::move(services));
  runSync(host.start(), kAgentWatchdog);
  ASSERT_TRUE(host.state().online) << AgentWording::statusLine(host.state().status).toStdString();

  ProtocolViewer viewer(account);
  runSync(viewer.signal.connect("viewer"), kAgentWatchdog);
  // The session id ties the viewer's ready message to the session that rings the host.
  const QString sessionId = ringHost(*account.sessions, host.state());
  ASSERT_TRUE(pumpUntil([&] { return host.state().sharing; }));
  QJsonObject ready{{"type", signal_type::viewerReady}, {"sessionId", sessionId}};
  viewer.signal.sendMessage(ready);
  ASSERT_TRUE(pumpUntil([&] { return !capturer.started.isEmpty(); }));
  // The limit before any choice is made. The click on "mid" below must raise it from 1280 to 1920.
  EXPECT_EQ(capturer.started.last().maxWidth, 1280);

  QWidget window;
  window.resize(1180, 760);
  window.show();
  auto* screen =
      new ui::SettingsScreen({account.config, *account.local, host, input, &capturer, {}}, &window);
  // A child added to a window that is already visible stays hidden until it is shown, and the
  // mouse click below needs a visible button.
  screen->show();
  ASSERT_TRUE(pumpUntil([&] { return !screen->loading(); }));
  // Counted before the click, so the start from the first share cannot satisfy the wait.
  const qsizetype before = capturer.started.size();
  QTest::mouseClick(screen->qualityButton("mid"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return capturer.started.size() > before; }));
  // Refers into the list and may dangle once another start is appended, so no events are pumped
  // while it is in use.
  const CaptureConstraints& restarted = capturer.started.last();
  EXPECT_EQ(restarted.maxWidth, 1920);
  EXPECT_EQ(restarted.maxHeight, 1080);
  EXPECT_DOUBLE_EQ(restarted.frameRate, 24);
  EXPECT_EQ(host.state().shareQuality, "mid");
  EXPECT_TRUE(screen->qualityButton("mid")->isChecked());
  // The screen holds a reference to the host, so it goes before the host is disposed.
  delete screen;
  host.dispose();
}

}  // namespace
}  // namespace halvoren::test
