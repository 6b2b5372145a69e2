// `halvoren --view CODE` as a person runs it: from fresh profiles, against the real
// halvoren-cloud and a real `halvoren --agent` host on its own X display. The first run signs in
// with --email, later runs use the stored sign-in, and every failure that no waiting mends ends
// the run at once with exit status 1, the reason and its code, long before its time-out.
#include "app/command_line_wording.h"
#include "core/async/run_sync.h"
#include "core/protocol/message_types.h"
#include "services/cloud/signal_client.h"
#include "support/cloud_account.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/lan_port_lock.h"
#include "support/xvfb_display.h"
#include "wording/session_labels.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace halvoren::test {
namespace {

constexpr Ms kWatchdog{15000};
const QString kEmail = QStringLiteral("view-cli@example.com");
const QString kAccountPassword = QStringLiteral("view-cli-pass-1");
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
// A run that waited for its time-out instead of ending at once would outlast this by far.
const QString kLongTimeoutMs = QStringLiteral("600000");
constexpr int kRunLimitMs = 60000;

QString binary() {
  return QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren");
}

// A home of its own: the profile a person's first run starts from.
struct Profile {
  QTemporaryDir home;

  QProcessEnvironment environment(const QString& cloudBase) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    // No Secret Service: the sign-in goes to the private file in the throw-away home.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("HALVOREN_API_BASE", cloudBase);
    env.insert("HALVOREN_WEB_BASE", cloudBase);
    env.remove("HALVOREN_PASSWORD");
    env.remove("HALVOREN_DEVICE_PASSWORD");
    return env;
  }
};

struct ViewRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// One viewer run to its end; standard input gets `input`, then its end.
ViewRun runView(const QProcessEnvironment& env, const QStringList& args, const QByteArray& input = {}) {
  ViewRun run;
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(binary(), args);
  if (!p.waitForStarted()) {
    ADD_FAILURE() << "halvoren did not start";
    return run;
  }
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  const bool ended = pumpUntil([&] { return p.state() == QProcess::NotRunning; }, kRunLimitMs);
  if (!ended) {
    p.kill();
    p.waitForFinished();
  }
  run.out = QString::fromUtf8(p.readAllStandardOutput());
  run.err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_TRUE(ended) << "still running: " << args.join(' ').toStdString() << '\n'
                     << run.out.toStdString() << run.err.toStdString();
  run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return run;
}

// One "[hold] … ice=… frames=N inputs=M … retries=R" line of a held viewer.
struct HoldReport {
  bool connected = false;
  qint64 frames = 0;
  qint64 inputs = 0;
  int retries = 0;
};

QList<HoldReport> holdReports(const QString& out) {
  static const QRegularExpression line(
      QStringLiteral("^\\[hold\\] \\S+ ice=(\\S+) frames=(\\d+) inputs=(\\d+) .* retries=(\\d+)$"),
      QRegularExpression::MultilineOption);
  QList<HoldReport> reports;
  for (auto it = line.globalMatch(out); it.hasNext();) {
    const auto m = it.next();
    reports.append({m.captured(1) == "connected" || m.captured(1) == "completed", m.captured(2).toLongLong(),
                    m.captured(3).toLongLong(), m.captured(4).toInt()});
  }
  return reports;
}

// A LAN host sends discovery and gateway queries onto every network it sees, so it runs only in
// a network namespace of this machine's own making: the one scripts/hermetic sets up (with only
// loopback and a private pair of its own).
bool inPrivateNetwork() {
  return !qEnvironmentVariableIsEmpty("HALVOREN_HERMETIC");
}

// A `halvoren … --hold` run, read as it goes.
struct HeldViewer {
  QProcess process;
  QString out;

  void start(const QProcessEnvironment& env, const QStringList& args) {
    process.setProcessEnvironment(env);
    process.start(binary(), args);
    process.closeWriteChannel();
  }
  QList<HoldReport> reports() {
    out += QString::fromUtf8(process.readAllStandardOutput());
    return holdReports(out);
  }
  // Reports that show a connected session which received pictures.
  bool waitConnected() {
    return pumpUntil(
               [&] {
                 const auto all = reports();
                 return (!all.isEmpty() && all.last().connected && all.last().frames > 0) ||
                        process.state() == QProcess::NotRunning;
               },
               60000) &&
           process.state() == QProcess::Running;
  }
  // `count` more reports after the first `from`, each connected, with more frames and input than
  // the one before and no new attempt: the session that was running went on.
  ::testing::AssertionResult keepsGoing(qsizetype from, int count) {
    if (!pumpUntil([&] { return reports().size() >= from + count || process.state() != QProcess::Running; },
                   (count + 2) * 6000))
      return ::testing::AssertionFailure() << "too few reports\n" << out.toStdString();
    const auto all = reports();
    if (all.size() < from + count) return ::testing::AssertionFailure() << "ended\n" << out.toStdString();
    for (qsizetype i = from; i < from + count; ++i) {
      const HoldReport& before = all[i - 1];
      const HoldReport& now = all[i];
      if (!now.connected || now.frames <= before.frames || now.inputs <= before.inputs ||
          now.retries != before.retries)
        return ::testing::AssertionFailure() << "report " << i << " did not go on\n" << out.toStdString();
    }
    return ::testing::AssertionSuccess();
  }
  void stop() {
    if (process.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(15000)) process.kill();
    process.waitForFinished();
  }
  ~HeldViewer() { stop(); }
};

class ViewCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.start(kScreenWidth, kScreenHeight)) << x.error().toStdString();
    ASSERT_TRUE(cloud->start()) << cloud->output().toStdString();
    CloudAccount account(cloud->baseUrl());
    runSync(account.auth->registerAccount(kEmail, kAccountPassword), kWatchdog);
    // Cloud only: nothing goes onto the machine's network.
    startHost({"--no-lan"});
  }

  void startHost(const QStringList& extra) {
    hostOut.clear();
    hostErr.clear();
    QProcessEnvironment env = hostProfile.environment(cloud->baseUrl());
    env.insert("DISPLAY", x.displayName());
    env.insert("HALVOREN_PASSWORD", kAccountPassword);
    host.setProcessEnvironment(env);
    host.start(binary(), QStringList{"--agent", "--no-public-stun", "--email", kEmail} + extra);
    host.closeWriteChannel();
    static const QRegularExpression identity(QStringLiteral("^device_code=(\\d{9}) password=(\\S+)$"),
                                             QRegularExpression::MultilineOption);
    ASSERT_TRUE(waitForHostStatus(QStringLiteral("state=reachable code=reachable")))
        << hostOut.toStdString() << hostErr.toStdString();
    const auto m = identity.match(hostOut);
    ASSERT_TRUE(m.hasMatch()) << hostOut.toStdString();
    code = m.captured(1);
    devicePassword = m.captured(2);
  }

  void TearDown() override { stopHost(); }

  void readHost() {
    hostOut += QString::fromUtf8(host.readAllStandardOutput());
    hostErr += QString::fromUtf8(host.readAllStandardError());
  }
  // The host's latest machine-readable status line is `status` (it prints one per change, after
  // the worded one).
  bool waitForHostStatus(const QString& status) {
    return pumpUntil([&] {
             readHost();
             const QStringList lines = hostOut.split('\n', Qt::SkipEmptyParts);
             return (!lines.isEmpty() && lines.last() == status) || host.state() == QProcess::NotRunning;
           }) &&
           host.state() == QProcess::Running;
  }
  void stopHost() {
    if (host.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
    EXPECT_TRUE(pumpUntil([&] { return host.state() == QProcess::NotRunning; }));
    readHost();
  }

  QStringList snapshotArgs(const QString& target, const QString& png) const {
    return {"--view", target, "--no-public-stun", "--snapshot", png, "--timeout-ms", kLongTimeoutMs};
  }

  // The host's pointer, from its own display.
  QString pointer() { return x.run("xdotool", {"getmouselocation", "--shell"}); }
  bool pointerMoves() {
    const QString before = pointer();
    return pumpUntil([&] { return pointer() != before; });
  }

  XvfbDisplay x;
  QTemporaryDir cloudData;
  std::unique_ptr<CloudServiceProcess> cloud = std::make_unique<CloudServiceProcess>(cloudData.path());
  Profile hostProfile;
  QProcess host;
  QString hostOut;
  QString hostErr;
  QString code;
  QString devicePassword;
  // Held by a test that runs a LAN host, until TearDown has stopped it.
  std::optional<LanPortLock> lanPort;
};

TEST_F(ViewCommandTest, FirstRunSignsInWithEmailAndLaterRunsUseTheStoredSignIn) {
  Profile viewer;
  const QString png = viewer.home.filePath("shot.png");

  // Both passwords on standard input: the account's line first, then the device's.
  const ViewRun first =
      runView(viewer.environment(cloud->baseUrl()), snapshotArgs(code, png) + QStringList{"--email", kEmail},
              (kAccountPassword + '\n' + devicePassword + '\n').toUtf8());
  EXPECT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
  EXPECT_EQ(QImage(png).size(), QSize(kScreenWidth, kScreenHeight));
  ASSERT_TRUE(waitForHostStatus(QStringLiteral("state=reachable code=reachable"))) << hostOut.toStdString();

  // No e-mail and no account password: the stored sign-in.
  QFile::remove(png);
  QProcessEnvironment env = viewer.environment(cloud->baseUrl());
  env.insert("HALVOREN_DEVICE_PASSWORD", devicePassword);
  const ViewRun second = runView(env, snapshotArgs(code, png));
  EXPECT_EQ(second.exitCode, 0) << second.out.toStdString() << second.err.toStdString();
  EXPECT_EQ(QImage(png).size(), QSize(kScreenWidth, kScreenHeight));
}

// Each failure ends the run with status 1 and one line on standard error: the Chinese reason and
// the failure's code. A held session (which tries again after other failures) ends the same way.
TEST_F(ViewCommandTest, FailuresNoWaitingMendsEndTheRunAtOnceWithTheReason) {
  // A host that refuses every ring at once: a device of the same account online through its
  // own signalling connection, answering each incoming session with a refusal. The session is
  // over before the viewer first speaks for it; the cloud keeps the host's reason for it.
  CloudAccount refuser(cloud->baseUrl());
  runSync(refuser.auth->login(kEmail, kAccountPassword), kWatchdog);
  const LocalDeviceIdentity refusing = runSync(refuser.devices->ensureLocalDevice(), kWatchdog);
  SignalClient refuserSignal(refuser.config, *refuser.prefs);
  bool ready = false;
  const SignalHandler refuse = makeSignalHandler([&](const QJsonObject& m) {
    const QString type = m.value("type").toString();
    if (type == signal_type::ready) ready = true;
    if (type == signal_type::incoming)
      refuserSignal.send(signal_type::fail, {{"sessionId", m.value("sessionId")}, {"error", "rejected"}});
  });
  refuserSignal.addHandler(refuse);
  runSync(refuserSignal.connect("agent", refusing.id), kWatchdog);
  ASSERT_TRUE(pumpUntil([&] { return ready; }));

  struct Row {
    const char* name;
    bool signedIn;
    QString target;
    QString password;
    bool hold;
    bool hostStopped;
    QString failure;
  };
  const Row rows[] = {
      {"not signed in", false, code, devicePassword, false, false, "not_logged_in"},
      {"wrong device password", true, code, "wrong-pw", false, false, "bad_device_password"},
      {"wrong device password, held", true, code, "wrong-pw", true, false, "bad_device_password"},
      {"unknown code", true, "987654321", devicePassword, false, false, "device_not_found"},
      {"refused by the host", true, refusing.code, refusing.password, false, false, "rejected"},
      // Last: the host goes offline for good.
      {"host offline", true, code, devicePassword, false, true, "agent_offline"},
  };
  Profile signedIn;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.hostStopped) stopHost();
    Profile fresh;
    const Profile& profile = row.signedIn ? signedIn : fresh;
    QProcessEnvironment env = profile.environment(cloud->baseUrl());
    env.insert("HALVOREN_DEVICE_PASSWORD", row.password);
    const QString png = profile.home.filePath("shot.png");
    QStringList args = row.hold ? QStringList{"--view", row.target, "--no-public-stun", "--hold"}
                                : snapshotArgs(row.target, png);
    if (row.signedIn) {
      env.insert("HALVOREN_PASSWORD", kAccountPassword);
      args << "--email" << kEmail;
    }
    const ViewRun run = runView(env, args);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(" (" + row.failure + ")")) << run.err.toStdString();
    const QString reason = row.failure == QLatin1String("not_logged_in")
                               ? CommandLineWording::notSignedIn()
                               : SessionLabels::failReason(row.failure);
    EXPECT_TRUE(run.err.contains(reason)) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(png));
  }
  runSync(refuserSignal.disconnect(), kWatchdog);
}

// `halvoren --lan 127.0.0.1 --hold` against a LAN host: the session needs no cloud, so killing
// the cloud leaves picture and input running for the whole half minute after, without a retry.
TEST_F(ViewCommandTest, LanHoldKeepsPictureAndInputWithTheCloudGone) {
  if (!inPrivateNetwork()) GTEST_SKIP() << "a LAN host runs only inside scripts/hermetic";
  stopHost();
  lanPort.emplace();
  ASSERT_TRUE(lanPort->locked());
  startHost({});
  const QString password = devicePassword;
  Profile profile;
  QProcessEnvironment env = profile.environment(cloud->baseUrl());
  env.insert("HALVOREN_DEVICE_PASSWORD", password);
  HeldViewer viewer;
  viewer.start(env, {"--lan", "127.0.0.1", "--hold", "--no-public-stun"});
  ASSERT_TRUE(viewer.waitConnected()) << viewer.out.toStdString() << hostOut.toStdString();

  cloud->stop();
  const qsizetype from = viewer.reports().size();
  // Six reports five seconds apart: thirty seconds with the cloud gone.
  EXPECT_TRUE(viewer.keepsGoing(from, 6));
  EXPECT_TRUE(pointerMoves());
  EXPECT_EQ(host.state(), QProcess::Running);
}

// A LAN host that dies without a word (killed) ends the viewer's run by itself, with the reason
// and its code, as every failure that no waiting mends does.
TEST_F(ViewCommandTest, AKilledLanHostEndsTheViewersRunWithTheFailure) {
  if (!inPrivateNetwork()) GTEST_SKIP() << "a LAN host runs only inside scripts/hermetic";
  stopHost();
  lanPort.emplace();
  ASSERT_TRUE(lanPort->locked());
  startHost({});
  Profile profile;
  QProcessEnvironment env = profile.environment(cloud->baseUrl());
  env.insert("HALVOREN_DEVICE_PASSWORD", devicePassword);
  QProcess viewer;
  viewer.setProcessEnvironment(env);
  viewer.start(binary(), {"--lan", "127.0.0.1", "--no-public-stun"});
  viewer.closeWriteChannel();
  QString out;
  ASSERT_TRUE(pumpUntil(
      [&] {
        out += QString::fromUtf8(viewer.readAllStandardOutput());
        return out.contains(QStringLiteral("[view] picture ")) || viewer.state() == QProcess::NotRunning;
      },
      kRunLimitMs))
      << out.toStdString();
  ASSERT_EQ(viewer.state(), QProcess::Running) << out.toStdString();

  ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
  ASSERT_TRUE(pumpUntil([&] { return host.state() == QProcess::NotRunning; }));
  ASSERT_TRUE(pumpUntil([&] { return viewer.state() == QProcess::NotRunning; }, kRunLimitMs))
      << out.toStdString() << viewer.readAllStandardError().toStdString();
  const QString err = QString::fromUtf8(viewer.readAllStandardError());
  EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(viewer.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("\\([a-z_]+\\)\\s*$")).match(err).hasMatch())
      << err.toStdString();
}

// `halvoren --view CODE --hold` through a cloud restart: the session outlives its signalling,
// the host goes back online beside it, and picture and input never stop.
TEST_F(ViewCommandTest, CloudHoldKeepsPictureAndInputThroughACloudRestart) {
  Profile profile;
  QProcessEnvironment env = profile.environment(cloud->baseUrl());
  env.insert("HALVOREN_PASSWORD", kAccountPassword);
  env.insert("HALVOREN_DEVICE_PASSWORD", devicePassword);
  HeldViewer viewer;
  viewer.start(env, {"--view", code, "--email", kEmail, "--hold", "--no-public-stun"});
  ASSERT_TRUE(viewer.waitConnected()) << viewer.out.toStdString() << hostOut.toStdString();

  const quint16 port = cloud->port();
  cloud->stop();
  EXPECT_TRUE(viewer.keepsGoing(viewer.reports().size(), 2));
  cloud = std::make_unique<CloudServiceProcess>(
      cloudData.path(), QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
  ASSERT_TRUE(cloud->start()) << cloud->output().toStdString();
  ASSERT_EQ(cloud->port(), port);
  EXPECT_TRUE(viewer.keepsGoing(viewer.reports().size(), 3));
  EXPECT_TRUE(pointerMoves());
  EXPECT_EQ(host.state(), QProcess::Running);
}

}  // namespace
}  // namespace halvoren::test
