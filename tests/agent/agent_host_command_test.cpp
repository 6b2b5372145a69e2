// `halvoren --agent` as a user runs it: first with an e-mail and the password in the
// environment, later from what it stored, once more with a fresh device password. Each run must
// print its identity line, go online, and end offline with exit code 0 on SIGTERM.
#include "agent_host_support.h"

#include "app/command_line_wording.h"
#include "support/keyring_daemon.h"
#include "support/xvfb_display.h"
#include "wording/store_wording.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QFile>

#include <cctype>
#include <csignal>

namespace halvoren::test {
namespace {

// The host's machine-readable status lines (HALVOREN_STATE_LINES, set for every program a test
// starts).
const QString kOnlineLine = QStringLiteral("state=reachable code=reachable");
const QString kOfflineLine = QStringLiteral("state=offline code=offline");

struct AgentRun {
  QString identityLine;
  QStringList lines;
  int exitCode = -1;
  QString stderrText;
};

class AgentCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.start(640, 480)) << x.error().toStdString();
    ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
    CloudAccount account(cloud.baseUrl());
    runSync(account.auth->registerAccount("cli@example.com", "cli-pass-1"), kAgentWatchdog);
  }

  QProcessEnvironment environment(const QString& password) const {
    QProcessEnvironment env = x.environment();
    if (keyring) {
      env = keyring->environment(env);
    } else {
      env.insert("HOME", home.path());
      env.insert("XDG_CONFIG_HOME", home.filePath("config"));
      env.insert("XDG_DATA_HOME", home.filePath("data"));
      // No Secret Service: the credentials go to the private file in the throw-away home.
      env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    }
    env.insert("HALVOREN_API_BASE", cloud.baseUrl());
    env.insert("HALVOREN_WEB_BASE", cloud.baseUrl());
    if (password.isEmpty()) {
      env.remove("HALVOREN_PASSWORD");
    } else {
      env.insert("HALVOREN_PASSWORD", password);
    }
    return env;
  }

  // Runs until the host is online, then asks it to stop.
  AgentRun run(const QStringList& args, const QString& password = {}, const QByteArray& stdinText = {}) {
    AgentRun result;
    QProcess p;
    p.setProcessEnvironment(environment(password));
    // Cloud only: the test sends nothing onto the machine's real network.
    p.start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"),
            QStringList{"--agent", "--no-lan"} + args);
    if (!p.waitForStarted()) {
      ADD_FAILURE() << "halvoren did not start";
      return result;
    }
    if (!stdinText.isEmpty()) p.write(stdinText);
    p.closeWriteChannel();
    QString out;
    auto readLines = [&] {
      out += QString::fromUtf8(p.readAllStandardOutput());
      result.stderrText += QString::fromUtf8(p.readAllStandardError());
      result.lines = out.split('\n', Qt::SkipEmptyParts);
    };
    const bool online = pumpUntil([&] {
      readLines();
      return result.lines.contains(kOnlineLine) || p.state() == QProcess::NotRunning;
    });
    EXPECT_TRUE(online && result.lines.contains(kOnlineLine)) << result.stderrText.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    EXPECT_TRUE(pumpUntil([&] {
      readLines();
      return p.state() == QProcess::NotRunning;
    }));
    readLines();
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (!result.lines.isEmpty()) result.identityLine = result.lines.first();
    return result;
  }

  // Runs to its end without being asked to stop, as a run that cannot go online does.
  AgentRun runToEnd(const QStringList& args) {
    AgentRun result;
    QProcess p;
    p.setProcessEnvironment(environment({}));
    p.start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"),
            QStringList{"--agent", "--no-lan"} + args);
    p.closeWriteChannel();
    EXPECT_TRUE(pumpUntil([&] { return p.state() == QProcess::NotRunning; }));
    result.lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    result.stderrText = QString::fromUtf8(p.readAllStandardError());
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return result;
  }

  XvfbDisplay x;
  QTemporaryDir home;
  QTemporaryDir data;
  CloudServiceProcess cloud{data.path()};
  // The desktop's keyring for the runs; none: no bus.
  std::unique_ptr<KeyringDaemon> keyring;
};

TEST_F(AgentCommandTest, FirstRunSignsInLaterRunsReuseTheIdentityAndNewPasswordReplacesIt) {
  static const QRegularExpression identity(QStringLiteral("^device_code=(\\d{9}) password=([a-z2-9]{8})$"));

  const AgentRun first = run({"--email", "cli@example.com"}, "cli-pass-1");
  const auto m1 = identity.match(first.identityLine);
  ASSERT_TRUE(m1.hasMatch()) << first.lines.join('|').toStdString() << first.stderrText.toStdString();
  EXPECT_EQ(first.exitCode, 0) << first.stderrText.toStdString();
  EXPECT_EQ(first.lines.last(), kOfflineLine);

  // Stored credentials: no e-mail, no password, same identity; what viewers may do is only
  // narrowed for the run.
  const AgentRun second = run({"--no-control", "--no-files", "--no-clipboard"});
  EXPECT_EQ(second.identityLine, first.identityLine) << second.stderrText.toStdString();
  EXPECT_EQ(second.exitCode, 0);

  const AgentRun third = run({"--new-password"});
  const auto m3 = identity.match(third.identityLine);
  ASSERT_TRUE(m3.hasMatch()) << third.lines.join('|').toStdString();
  EXPECT_EQ(m3.captured(1), m1.captured(1));
  EXPECT_NE(m3.captured(2), m1.captured(2));
  EXPECT_EQ(third.exitCode, 0);
}

// `halvoren --agent --no-files` refuses what `halvoren --view --send` offers it, before the first
// byte, and the viewer ends with the host's code; nothing of the file lands on the host.
TEST_F(AgentCommandTest, NoFilesRefusesAViewersFileWithItsCode) {
  QProcess agent;
  agent.setProcessEnvironment(environment("cli-pass-1"));
  agent.start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"),
              {"--agent", "--no-lan", "--no-public-stun", "--no-files", "--email", "cli@example.com"});
  agent.closeWriteChannel();
  static const QRegularExpression identity(QStringLiteral("device_code=(\\d{9}) password=([a-z2-9]{8})"));
  QString agentOut;
  QRegularExpressionMatch match;
  ASSERT_TRUE(pumpUntil([&] {
    agentOut += QString::fromUtf8(agent.readAllStandardOutput());
    match = identity.match(agentOut);
    return (match.hasMatch() && agentOut.contains(kOnlineLine)) || agent.state() == QProcess::NotRunning;
  }));
  ASSERT_TRUE(match.hasMatch() && agentOut.contains(kOnlineLine))
      << agentOut.toStdString() << agent.readAllStandardError().toStdString();

  // The viewer is another machine: its own profile, the same account.
  QTemporaryDir viewerHome;
  const QString file = viewerHome.filePath("notes.txt");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100000, 'n'));
  }
  QProcessEnvironment env = environment("cli-pass-1");
  env.insert("HOME", viewerHome.path());
  env.insert("XDG_CONFIG_HOME", viewerHome.filePath("config"));
  env.insert("XDG_DATA_HOME", viewerHome.filePath("data"));
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + viewerHome.filePath("no-bus"));
  env.remove("DISPLAY");
  env.insert("HALVOREN_DEVICE_PASSWORD", match.captured(2));
  QProcess viewer;
  viewer.setProcessEnvironment(env);
  viewer.setProcessChannelMode(QProcess::MergedChannels);
  viewer.start(
      QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"),
      {"--view", match.captured(1), "--send", file, "--email", "cli@example.com", "--no-public-stun"});
  viewer.closeWriteChannel();
  ASSERT_TRUE(pumpUntil([&] { return viewer.state() == QProcess::NotRunning; }, 60000));
  const QString viewerOut = QString::fromUtf8(viewer.readAll());
  EXPECT_EQ(viewer.exitCode(), 1) << viewerOut.toStdString();
  EXPECT_TRUE(viewerOut.contains("(files_not_allowed)")) << viewerOut.toStdString();

  ::kill(static_cast<pid_t>(agent.processId()), SIGTERM);
  ASSERT_TRUE(pumpUntil([&] { return agent.state() == QProcess::NotRunning; }));
  EXPECT_EQ(agent.exitCode(), 0);
  // Nothing was written where the host keeps received files, not even a partial file.
  const QString received = home.filePath("Downloads/Halvoren");
  EXPECT_TRUE(QDir(received).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
      << QDir(received).entryList(QDir::AllEntries | QDir::Hidden).join(',').toStdString();
}

TEST_F(AgentCommandTest, PasswordFromStandardInputAndNeverFromTheCommandLine) {
  const AgentRun fromStdin = run({"--email", "cli@example.com"}, {}, "cli-pass-1\n");
  EXPECT_TRUE(fromStdin.identityLine.startsWith("device_code=")) << fromStdin.stderrText.toStdString();
  EXPECT_EQ(fromStdin.exitCode, 0);

  QProcess p;
  p.setProcessEnvironment(environment({}));
  p.start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"),
          {"--agent", "--email", "cli@example.com", "--password", "cli-pass-1"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
}

// `halvoren --agent --email` from a fresh profile in each state the desktop's keyring can be in:
// it goes online, a later run keeps its code, and where the keyring becomes usable afterwards the
// credentials move into it and the code still holds.
class AgentKeyringTest : public AgentCommandTest, public ::testing::WithParamInterface<KeyringBusState> {};

TEST_P(AgentKeyringTest, GoesOnlineFromAFreshProfileAndKeepsItsCodeOnTheNextRun) {
  const KeyringBusState state = GetParam();
  keyring = std::make_unique<KeyringDaemon>(home.path());
  ASSERT_TRUE(keyring->start(state)) << keyring->error().toStdString();
  const QString file = home.filePath(".config/halvoren/secrets.json");

  const AgentRun first = run({"--email", "cli@example.com"}, "cli-pass-1");
  ASSERT_TRUE(first.identityLine.startsWith("device_code=")) << first.stderrText.toStdString();
  EXPECT_EQ(first.exitCode, 0) << first.stderrText.toStdString();
  EXPECT_EQ(QFile::exists(file), state != KeyringBusState::unlocked);

  const AgentRun later = run({});
  EXPECT_EQ(later.identityLine, first.identityLine) << later.stderrText.toStdString();
  EXPECT_EQ(later.exitCode, 0);

  if (state != KeyringBusState::locked && state != KeyringBusState::noDefaultCollection) return;
  // The keyring is unlocked (or set up) between runs: the next run moves everything into it.
  ASSERT_TRUE(state == KeyringBusState::locked ? keyring->unlockDefaultCollection()
                                               : keyring->createDefaultCollection())
      << keyring->error().toStdString();
  const AgentRun merged = run({});
  EXPECT_EQ(merged.identityLine, first.identityLine) << merged.stderrText.toStdString();
  EXPECT_FALSE(QFile::exists(file));

  if (state != KeyringBusState::locked) return;
  // Locked again, with this machine's credentials in it now: nobody is there to unlock it, so
  // the run says why in Chinese and ends with 1, never with an abort.
  ASSERT_TRUE(keyring->lockDefaultCollection()) << keyring->error().toStdString();
  const AgentRun refused = runToEnd({"--email", "cli@example.com"});
  EXPECT_EQ(refused.exitCode, 1) << refused.stderrText.toStdString();
  EXPECT_TRUE(refused.stderrText.contains(StoreWording::agentKeyringLocked()))
      << refused.stderrText.toStdString();
  EXPECT_FALSE(refused.stderrText.contains("terminate called"));
  EXPECT_FALSE(refused.lines.contains(kOnlineLine));

  // Unlocked once more, the same code comes back.
  ASSERT_TRUE(keyring->unlockDefaultCollection()) << keyring->error().toStdString();
  EXPECT_EQ(run({}).identityLine, first.identityLine);
}

INSTANTIATE_TEST_SUITE_P(EveryState, AgentKeyringTest,
                         ::testing::Values(KeyringBusState::noBus, KeyringBusState::noService,
                                           KeyringBusState::noDefaultCollection, KeyringBusState::locked,
                                           KeyringBusState::unlocked),
                         [](const ::testing::TestParamInfo<KeyringBusState>& info) {
                           std::string name;
                           for (const char c : std::string(keyringBusStateName(info.param)))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

TEST_F(AgentCommandTest, WithoutAStoredSignInOrEmailItEndsWithTheReason) {
  QProcess p;
  p.setProcessEnvironment(environment({}));
  p.start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"), {"--agent", "--no-lan"});
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.contains(CommandLineWording::notSignedIn() + " (not_logged_in)")) << err.toStdString();
}

struct CommandLineRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// The program with neither an X nor a Wayland display named.
CommandLineRun runWithoutDisplay(const QStringList& args) {
  QTemporaryDir config;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  env.insert("XDG_CONFIG_HOME", config.path());
  env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"), args);
  p.closeWriteChannel();
  CommandLineRun run;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << "still running: " << args.join(' ').toStdString();
  }
  run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.out = QString::fromUtf8(p.readAllStandardOutput());
  run.err = QString::fromUtf8(p.readAllStandardError());
  return run;
}

TEST(CommandLine, HelpAndVersionNeedNoDisplayAndTheHelpNamesEveryModeFlagAndVariable) {
  const CommandLineRun help = runWithoutDisplay({"--help"});
  EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
  for (const char* name : {"--agent",
                           "--view CODE",
                           "--lan ADDRESS",
                           "--print-config",
                           "--version",
                           "--help",
                           "--email ADDRESS",
                           "--new-password",
                           "--no-lan",
                           "--no-control",
                           "--no-files",
                           "--no-clipboard",
                           "--no-public-stun",
                           "--snapshot FILE",
                           "--timeout-ms MS",
                           "--send FILE",
                           "--hold",
                           "--hold-send FILE",
                           "HALVOREN_PASSWORD",
                           "HALVOREN_DEVICE_PASSWORD",
                           "HALVOREN_API_BASE",
                           "--connect CODE",
                           "--fullscreen"}) {
    EXPECT_TRUE(help.out.contains(QLatin1String(name))) << name << '\n' << help.out.toStdString();
  }
  // Each mode's own section lists its options, --no-public-stun for the host as well.
  const qsizetype agentSection = help.out.indexOf("\n--agent ");
  const qsizetype viewSection = help.out.indexOf("\n--view ");
  ASSERT_GE(agentSection, 0) << help.out.toStdString();
  ASSERT_GT(viewSection, agentSection) << help.out.toStdString();
  for (const char* hostOnly : {"--no-public-stun", "--no-control", "--no-files", "--no-clipboard"})
    EXPECT_TRUE(help.out.mid(agentSection, viewSection - agentSection).contains(QLatin1String(hostOnly)))
        << hostOnly;
  // --help wins over a mistake beside it.
  EXPECT_EQ(runWithoutDisplay({"--bogus", "--help"}).out, help.out);

  const CommandLineRun version = runWithoutDisplay({"--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
  EXPECT_TRUE(QRegularExpression("^\\S+\\n$").match(version.out).hasMatch()) << version.out.toStdString();
}

// A command line outside the table ends before anything starts: status 2, nothing on standard
// output, one line on standard error that points at --help.
TEST(CommandLine, ArgumentsOutsideTheTableExitTwoWithAPointerToTheHelp) {
  const QStringList rows[] = {
      {"--bogus"},
      {"stray"},
      {"--view"},
      {"--view", "123456789", "--agent"},
      {"--agent", "--snapshot", "shot.png"},
      {"--lan", "192.168.1.20", "--email", "a@example.com"},
      {"--no-lan"},
      {"--agent", "--no-lan", "--no-lan"},
      {"--view", "123456789", "--no-control"},
      {"--agent", "--no-files=yes"},
      {"--hold=yes", "--view", "123456789"},
      {"--view", "123456789", "--password=secret"},
      {"--view", "123456789", "--connect", "123456789"},
      {"--agent", "--fullscreen"},
      {"--fullscreen"},
      {"--connect"},
  };
  for (const QStringList& args : rows) {
    const CommandLineRun run = runWithoutDisplay(args);
    EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString() << '\n' << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << args.join(' ').toStdString();
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(CommandLineWording::seeHelp())) << run.err.toStdString();
  }
}

}  // namespace
}  // namespace halvoren::test
