#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

// The windowless modes build no widgets; with a display that answers they still get a GUI
// application, since the clipboard backend needs one, and without one (or with a display that
// does not answer) a plain one.
namespace {

struct ModeCase {
  const char* name;
  const char* display;  // nullptr: the test's own display; "": none
  bool clipboard;
};

class HeadlessModesTest : public testing::TestWithParam<ModeCase> {};

TEST_P(HeadlessModesTest, AgentGetsTheClipboardOnlyWithAWorkingDisplay) {
  const ModeCase c = GetParam();
  if (c.display == nullptr && qEnvironmentVariableIsEmpty("DISPLAY"))
    GTEST_SKIP() << "no X display in this run";
  QTemporaryDir config;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  if (c.display != nullptr) {
    if (*c.display) {
      env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
    } else {
      env.remove(QStringLiteral("DISPLAY"));
    }
  }
  QProcess agent;
  agent.setProcessEnvironment(env);
  agent.setProcessChannelMode(QProcess::MergedChannels);
  agent.start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"), {QStringLiteral("--agent")});
  agent.closeWriteChannel();
  ASSERT_TRUE(agent.waitForFinished(60000));
  const QString out = QString::fromUtf8(agent.readAll());
  // Not signed in: it stops after choosing its backends, without a crash.
  EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(agent.exitCode(), 1) << out.toStdString();
  EXPECT_EQ(out.contains(QStringLiteral("[clip] backend: qt-clipboard")), c.clipboard) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Displays, HeadlessModesTest,
                         testing::Values(ModeCase{"own", nullptr, true}, ModeCase{"none", "", false},
                                         ModeCase{"unanswered", ":199", false}),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
