// Secrets never leave the credential store: the host and the headless viewer run as a user
// would (sign-in, a session, a new device password, sign-out) with every log category on, and
// no account password, device password or token may then appear in their output, in the
// cloud's output, or in any file of either profile other than the credential store itself.
#include "core/async/run_sync.h"
#include "core/local_prefs.h"
#include "platform/linux/file_secret_store.h"
#include "support/cloud_account.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/program_run.h"
#include "support/xvfb_display.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace halvoren::test {
namespace {

constexpr Ms kWatchdog{60000};
const QString kEmail = QStringLiteral("canary@example.com");
// Distinctive enough that a hit can only be this value.
const QString kAccountPassword = QStringLiteral("AcctCanary-5q7Zr4x");

// One profile: a home of its own with the three folders the issue names.
struct Profile {
  QTemporaryDir home;
  QString config() const { return home.filePath("config"); }
  QString credentialFile() const { return config() + "/halvoren/" + FileSecretStore::defaultFileName(); }

  QProcessEnvironment environment(const XvfbDisplay& x, const QString& cloudBase) const {
    QProcessEnvironment env = x.environment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", config());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    // No Secret Service: the credentials go to the private file, which is the one place
    // they may be.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    env.insert("HALVOREN_API_BASE", cloudBase);
    env.insert("HALVOREN_WEB_BASE", cloudBase);
    // Every log line there is, debug included.
    env.insert("QT_LOGGING_RULES", "*.debug=true");
    env.remove("HALVOREN_PASSWORD");
    env.remove("HALVOREN_DEVICE_PASSWORD");
    return env;
  }

  // Every secret value the credential store holds.
  QStringList storedSecrets() const {
    QStringList out;
    const auto records = FileSecretStore(credentialFile()).records();
    for (auto it = records.begin(); it != records.end(); ++it) {
      if (!it.key().contains("token") && !it.key().contains("password")) continue;
      if (it.value().value && !it.value().value->isEmpty()) out << *it.value().value;
    }
    return out;
  }
};

const QRegularExpression kIdentity(QStringLiteral("^device_code=(\\d{9}) password=(\\S+)$"),
                                   QRegularExpression::MultilineOption);

// The host's identity line is how its user learns the device password; it is the one place
// the host shows it, so it is left out of the search.
QString withoutIdentityLines(QString text) {
  return text.remove(kIdentity);
}

TEST(SecretCanary, NoSecretInOutputLogsOrProfileFiles) {
  XvfbDisplay x;
  ASSERT_TRUE(x.start(640, 480)) << x.error().toStdString();
  QTemporaryDir cloudData;
  CloudServiceProcess cloud(cloudData.path());
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
  CloudAccount owner(cloud.baseUrl());
  runSync(owner.auth->registerAccount(kEmail, kAccountPassword), kWatchdog);

  Profile host;
  Profile viewer;
  std::map<std::string, QString> texts;  // what is searched, by where it came from
  QStringList secrets{kAccountPassword};
  const QRegularExpression online = ProgramRun::hostOnline();

  // Sign-in: the host's first run takes the account password from its environment.
  ProgramRun first;
  QProcessEnvironment hostEnv = host.environment(x, cloud.baseUrl());
  hostEnv.insert("HALVOREN_PASSWORD", kAccountPassword);
  first.start(hostEnv, {"--agent", "--no-lan", "--email", kEmail});
  ASSERT_TRUE(first.waitFor(online)) << first.out.toStdString() << first.err.toStdString();
  const auto identity = kIdentity.match(first.out);
  ASSERT_TRUE(identity.hasMatch());
  const QString code = identity.captured(1);
  secrets << identity.captured(2);

  // The viewer's profile signed in to the same account, as its sign-in screen leaves it.
  CloudAccount viewerLogin(cloud.baseUrl());
  runSync(viewerLogin.auth->login(kEmail, kAccountPassword), kWatchdog);
  {
    const std::optional<QString> token = viewerLogin.prefs->getToken();
    ASSERT_TRUE(token);
    FileSecretStore store(viewer.credentialFile());
    LocalPrefs prefs(viewer.config() + "/halvoren/preferences.ini", store, systemClock());
    prefs.setToken(*token);
    prefs.setEmail(kEmail);
  }

  // A session: the viewer decodes a picture of the host's screen and hangs up.
  ProgramRun view;
  QProcessEnvironment viewEnv = viewer.environment(x, cloud.baseUrl());
  viewEnv.insert("HALVOREN_DEVICE_PASSWORD", identity.captured(2));
  view.start(viewEnv, {"--view", code, "--no-public-stun", "--snapshot", viewer.home.filePath("shot.png"),
                       "--timeout-ms", "60000"});
  EXPECT_EQ(view.finish(false, 90000), 0) << view.out.toStdString() << view.err.toStdString();
  EXPECT_EQ(first.finish(true), 0) << first.err.toStdString();

  // A password refresh: the next run gives the device a new password.
  ProgramRun second;
  second.start(host.environment(x, cloud.baseUrl()), {"--agent", "--no-lan", "--new-password"});
  ASSERT_TRUE(second.waitFor(online)) << second.out.toStdString() << second.err.toStdString();
  const auto renewed = kIdentity.match(second.out);
  ASSERT_TRUE(renewed.hasMatch());
  EXPECT_NE(renewed.captured(2), identity.captured(2));
  secrets << renewed.captured(2);
  EXPECT_EQ(second.finish(true), 0) << second.err.toStdString();

  // Every token and device password either profile holds, before the sign-out removes them.
  secrets << host.storedSecrets() << viewer.storedSecrets();
  // Sign-out of the viewer's session with the cloud.
  runSync(viewerLogin.auth->logout(), kWatchdog);

  texts["host output, first run"] = withoutIdentityLines(first.out);
  texts["host errors, first run"] = first.err;
  texts["host output, second run"] = withoutIdentityLines(second.out);
  texts["host errors, second run"] = second.err;
  texts["viewer output"] = view.out;
  texts["viewer errors"] = view.err;
  texts["cloud output"] = cloud.output();
  for (const Profile* profile : {&host, &viewer}) {
    QDirIterator it(profile->home.path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path == profile->credentialFile()) continue;
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;  // sockets and the like
      texts[path.toStdString()] = QString::fromUtf8(file.readAll());
    }
  }
  // The search must reach the files the programs keep their settings in.
  for (const Profile* profile : {&host, &viewer})
    EXPECT_TRUE(texts.count((profile->config() + "/halvoren/preferences.ini").toStdString()));
  secrets.removeDuplicates();
  for (const QString& secret : secrets) {
    ASSERT_GE(secret.size(), 6) << "too short to search for";
    for (const auto& [where, text] : texts)
      EXPECT_FALSE(text.contains(secret)) << "a secret appears in " << where;
  }
}

}  // namespace
}  // namespace halvoren::test
