// What only a whole process shows: data that outlives a restart, a clean SIGTERM exit, and
// TURN credentials that a real coturn accepts.
#include "cloud_test_support.h"

#include "turn_credentials.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// Two service processes run one after the other over the same data directory. What the first one
// stored (account, token, device and both passwords) is then checked through the second one's API.
TEST(CloudRestart, KeepsAccountsDevicesAndPasswords) {
  QTemporaryDir dir;
  TestAccount owner;
  TestDevice device;
  {
    // This process lives in its own block and is stopped inside it, so the second process never
    // shares the data directory with a running one.
    CloudServiceProcess cloud(dir.filePath("data"));
    ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
    ApiClient api(cloud.baseUrl());
    owner = registerAccount(api, "persist");
    device = createDevice(api, owner, "keepme42");
    EXPECT_EQ(cloud.stop(), 0) << cloud.output().toStdString();
    // Shows that the captured output really holds request log lines. On empty output the two
    // absence checks below would pass without proving anything.
    EXPECT_TRUE(cloud.output().contains("[http]"));
    // The request log never carries a secret.
    EXPECT_FALSE(cloud.output().contains(owner.token));
    EXPECT_FALSE(cloud.output().contains("keepme42"));
  }
  // The data directory is private to the service's user.
  EXPECT_EQ(QFile::permissions(dir.filePath("data")) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

  CloudServiceProcess cloud(dir.filePath("data"));
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
  ApiClient api(cloud.baseUrl());
  // This token was issued before the restart, so a 200 means the token record itself was stored.
  // The login that follows proves the account password separately.
  EXPECT_EQ(api.get("/api/v1/auth/me", owner.token).status, 200);
  const ApiReply login =
      api.post("/api/v1/auth/login", {{"email", owner.email}, {"password", owner.password}});
  EXPECT_EQ(login.status, 200);
  const QJsonArray devices = api.get("/api/v1/devices", owner.token).body.value("devices").toArray();
  ASSERT_EQ(devices.size(), 1);
  EXPECT_EQ(devices[0].toObject().value("device_code").toString(), device.code);

  // The agent has to be connected before a session is requested, because a correct device password
  // alone does not start a session while the agent is offline.
  WsPeer agent;
  ASSERT_TRUE(agent.open(agentUrl(cloud.wsUrl(), owner, device)));
  ASSERT_TRUE(agent.waitFor("ready"));
  const TestAccount viewer = registerAccount(api, "after-restart");
  // The wrong password is tried as well as the right one, so the pair shows that the stored device
  // password is still being compared and not just that some device exists.
  EXPECT_EQ(api.post("/api/v1/sessions", {{"deviceCode", device.code}, {"password", "wrong"}}, viewer.token)
                .error(),
            "bad_device_password");
  EXPECT_EQ(
      api.post("/api/v1/sessions", {{"deviceCode", device.code}, {"password", "keepme42"}}, viewer.token)
          .status,
      200);
}

TEST(CloudAdmin, DisabledAccountIsRefusedEvenWithTheRightPassword) {
  QTemporaryDir dir;
  const QString data = dir.filePath("data");
  TestAccount a;
  {
    CloudServiceProcess cloud(data);
    ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
    ApiClient api(cloud.baseUrl());
    a = registerAccount(api, "disabled");
    // The admin command below works on the same data directory, so the service is stopped first
    // and started again only after the command has finished.
    cloud.stop();
  }
  QProcess admin;
  // The address is passed in upper case, so the command has to find the account whatever the
  // letter case.
  admin.start(CloudServiceProcess::binaryPath(), {"--data-dir", data, "--disable-user", a.email.toUpper()});
  ASSERT_TRUE(admin.waitForFinished(10000));
  ASSERT_EQ(admin.exitCode(), 0) << admin.readAllStandardError().constData();

  CloudServiceProcess cloud(data);
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
  ApiClient api(cloud.baseUrl());
  // A wrong password gets the ordinary answer even for a disabled account. Only a caller who knows
  // the right password learns that it is disabled.
  EXPECT_EQ(api.post("/api/v1/auth/login", {{"email", a.email}, {"password", "wrong-one"}}).error(),
            "invalid_credentials");
  const ApiReply login = api.post("/api/v1/auth/login", {{"email", a.email}, {"password", a.password}});
  EXPECT_EQ(login.status, 403);
  EXPECT_EQ(login.error(), "user_disabled");
  // Disabling also reaches tokens issued earlier: the one from registration is refused here, and
  // the WebSocket below does not open with it either.
  EXPECT_EQ(api.get("/api/v1/auth/me", a.token).error(), "user_disabled");
  WsPeer peer;
  EXPECT_FALSE(peer.open(viewerUrl(cloud.wsUrl(), a)));
}

TEST(CloudCommandLine, HelpListsTheFlagsAndBadFlagsFail) {
  QProcess p;
  p.start(CloudServiceProcess::binaryPath(), {"--help"});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitCode(), 0);
  const QString help = QString::fromUtf8(p.readAllStandardOutput());
  for (const char* flag :
       {"--listen", "--data-dir", "--releases", "--stun", "--turn", "--turn-secret-file"}) {
    EXPECT_TRUE(help.contains(QLatin1String(flag))) << flag;
  }
  // The same QProcess can be started again because its first run has finished. A port of 99999 is
  // above 65535, the highest TCP port, so the address can't be valid.
  p.start(CloudServiceProcess::binaryPath(), {"--listen", "nowhere:99999"});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_NE(p.exitCode(), 0);
}

// coturn started by the repository's helper on a free loopback port.
class CoturnLocal {
 public:
  bool start(const QString& secretFile) {
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0)) return false;
    port = probe.localPort();
    probe.close();
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(HALVOREN_SOURCE_DIR "/scripts/coturn-local"),
                  {"--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--secret-file", secretFile,
                   "--allow-loopback-peers", "--relay-ports", "49300-49340"});
    if (!process.waitForStarted(5000)) return false;
    // Ready once it answers a STUN binding request on its port (it needs no credentials): its log
    // says it started before its listeners are all serving, and on a loaded machine the first
    // allocation then waited for ever.
    QUdpSocket stun;
    if (!stun.bind(QHostAddress::LocalHost, 0)) return false;
    QByteArray request(20, '\0');
    request[1] = 0x01;  // Binding Request, no attributes
    const char cookie[] = {0x21, 0x12, char(0xA4), 0x42};
    for (int i = 0; i < 4; ++i) request[4 + i] = cookie[i];
    for (int i = 8; i < 20; ++i) request[i] = char(i * 7);
    for (int i = 0; i < 100; ++i) {
      if (process.state() == QProcess::NotRunning) return false;
      log += QString::fromUtf8(process.readAll());
      stun.writeDatagram(request, QHostAddress::LocalHost, port);
      if (stun.waitForReadyRead(200)) {
        const QByteArray answer = stun.receiveDatagram().data();
        if (answer.size() >= 20 && answer.mid(8, 12) == request.mid(8, 12)) return true;
      }
    }
    return false;
  }
  ~CoturnLocal() {
    if (process.state() != QProcess::NotRunning) {
      process.terminate();
      if (!process.waitForFinished(5000)) process.kill();
      process.waitForFinished(2000);
    }
  }
  // An allocation plus one relayed round trip through the TURN server.
  int allocate(const QString& user, const QString& credential, int limitMs = 60000) {
    QProcess c;
    c.setProcessChannelMode(QProcess::MergedChannels);
    c.start("turnutils_uclient", {"-u", user, "-w", credential, "-p", QString::number(port), "-n", "1", "-m",
                                  "1", "-e", "127.0.0.1", "-y", "-c", "127.0.0.1"});
    // A hang guard only: on a loaded machine the client can take a while to give up on a refusal.
    if (!c.waitForFinished(limitMs)) {
      c.kill();
      c.waitForFinished();
      return -1;
    }
    return c.exitCode();
  }

  QProcess process;
  quint16 port = 0;
  // Everything the server has printed up to the point where start() returned; the tests add it to
  // their failure messages.
  QString log;
};

TEST(CloudTurn, CoturnAcceptsIssuedCredentialsAndRefusesForgedOrExpired) {
  // scripts/install-deps installs coturn; a machine without it must fail here, not pass quietly.
  ASSERT_FALSE(QStandardPaths::findExecutable("turnserver").isEmpty()) << "coturn is not installed";
  ASSERT_FALSE(QStandardPaths::findExecutable("turnutils_uclient").isEmpty()) << "coturn is not installed";
  QTemporaryDir dir;
  const QString secretFile = dir.filePath("secret");
  {
    QFile f(secretFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("shared-test-secret\n");  // the shared cloud's secret
  }
  CoturnLocal turn;
  ASSERT_TRUE(turn.start(secretFile)) << turn.log.toStdString();

  ApiClient api(sharedCloud().baseUrl());
  const TestAccount a = registerAccount(api, "turn");
  const QJsonObject issued = api.get("/api/v1/runtime", a.token)
                                 .body.value("ice")
                                 .toObject()
                                 .value("iceServers")
                                 .toArray()[1]
                                 .toObject();
  const QString user = issued.value("username").toString();
  const QString credential = issued.value("credential").toString();
  ASSERT_FALSE(user.isEmpty());

  // Issued credentials are accepted. A client that got no answer is tried again (its own
  // retransmissions stop short on a loaded machine); a refusal would be final.
  int accepted = -1;
  for (int attempt = 0; attempt < 3 && accepted == -1; ++attempt)
    accepted = turn.allocate(user, credential, 25000);
  EXPECT_EQ(accepted, 0) << turn.log.toStdString();

  QString forged = credential;
  forged[0] = forged[0] == 'A' ? 'B' : 'A';
  EXPECT_NE(turn.allocate(user, forged), 0);
  // A longer lifetime written into the name without the secret's signature.
  const QString stretched = QString::number(user.section(':', 0, 0).toLongLong() + 86400) + ":" + a.userId;
  EXPECT_NE(turn.allocate(stretched, credential), 0);
  // Properly signed, but already expired.
  const cloud::TurnCredential expired =
      cloud::makeTurnCredential("shared-test-secret", a.userId, QDateTime::currentSecsSinceEpoch() - 60);
  EXPECT_NE(turn.allocate(expired.username, expired.credential), 0);
}

}  // namespace
}  // namespace halvoren::test
