/*
 * Checks the start-up step that passes the stored launch-at-login choice on to the platform. Each
 * case prepares a fresh preferences file, runs applyStoredLaunchAtLogin() against a recorder and
 * compares the ordered list of calls. The step is then run once more with no launcher, which has
 * to pass quietly too.
 */
#include "ui/app/desktop_app.h"

#include "core/async/clock.h"
#include "core/local_prefs.h"
#include "platform/launch_at_login.h"
#include "support/memory_secret_store.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace halvoren::ui {
namespace {

// Turns each changing call into a line of text, so one list comparison covers the calls, their
// arguments and their order. A failing setup is noted before it throws and therefore still appears
// in the list.
class RecordingLaunch : public LaunchAtLogin {
 public:
  QStringList calls;
  bool failSetup = false;
  void setup(const QString& name, const QString& path) override {
    calls << QStringLiteral("setup %1 %2").arg(name, path);
    if (failSetup) throw LaunchAtLoginError("cannot configure");
  }
  void setEnvironment(const Environment& variables) override {
    for (const auto& [name, value] : variables) calls << QStringLiteral("env %1=%2").arg(name, value);
  }
  void enable() override { calls << QStringLiteral("enable"); }
  void disable() override { calls << QStringLiteral("disable"); }
  bool isEnabled() const override { return false; }
};

struct StoredCase {
  const char* name;
  // Without a value the setter is not called at all, which keeps "never chosen" apart from a
  // stored false.
  std::optional<bool> stored;
  bool failSetup;
  QStringList expected;
};

class LaunchAtLoginStepTest : public testing::TestWithParam<StoredCase> {};

// Enabled only when the stored choice says so; never disabled at start-up; failures swallowed.
TEST_P(LaunchAtLoginStepTest, EnablesOnlyWhatTheUserStored) {
  const StoredCase c = GetParam();
  QTemporaryDir dir;
  test::MemorySecretStore secrets;
  LocalPrefs prefs(dir.filePath(QStringLiteral("prefs.ini")), secrets, systemClock());
  if (c.stored) prefs.setLaunchAtStartup(*c.stored);
  RecordingLaunch launch;
  launch.failSetup = c.failSetup;
  EXPECT_NO_THROW(
      applyStoredLaunchAtLogin(&launch, prefs, QStringLiteral("Halvoren"), QStringLiteral("/bin/hv"),
                               {{QStringLiteral("HALVOREN_API_BASE"), QStringLiteral("http://self")}}));
  EXPECT_EQ(launch.calls, c.expected);
  EXPECT_NO_THROW(
      applyStoredLaunchAtLogin(nullptr, prefs, QStringLiteral("Halvoren"), QStringLiteral("/bin/hv"), {}));
}

// Both lines repeat the name, path and variable passed in the test body and have to change with
// them.
const QString kSetup = QStringLiteral("setup Halvoren /bin/hv");
const QString kEnv = QStringLiteral("env HALVOREN_API_BASE=http://self");

// In the last row the choice is on, yet the throw in setup ends the step: neither the environment
// nor enable follows. The names become part of the test names, where GoogleTest takes only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Choices, LaunchAtLoginStepTest,
    testing::Values(StoredCase{"absent", std::nullopt, false, {kSetup, kEnv}},
                    StoredCase{"off", false, false, {kSetup, kEnv}},
                    StoredCase{"on", true, false, {kSetup, kEnv, QStringLiteral("enable")}},
                    StoredCase{"on_but_setup_fails", true, true, {kSetup}}),
    [](const testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvoren::ui
