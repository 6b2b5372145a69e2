#include "core/async/manual_clock.h"
#include "core/local_prefs.h"
#include "platform/linux/file_secret_store.h"
#include "platform/linux/keyring_fallback_store.h"
#include "platform/linux/libsecret_secret_store.h"
#include "support/secret_store_contract.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <memory>

namespace halvoren {
namespace {

mode_t modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Collects the warning lines logged while it lives.
class WarningCapture {
 public:
  WarningCapture() {
    lines().clear();
    _previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
      if (type == QtWarningMsg) lines().append(msg);
    });
  }
  ~WarningCapture() { qInstallMessageHandler(_previous); }
  static QStringList& lines() {
    static QStringList l;
    return l;
  }

 private:
  QtMessageHandler _previous;
};

TEST(FileSecretStoreTest, KeepsValuesInAnOwnerOnlyFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("conf/halvoren/secrets.json");
  FileSecretStore store(path);
  test::exerciseSecretStoreContract(store, "file");
  store.write("halvoren_token", "tok");
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(modeOf(dir.filePath("conf/halvoren")), 0700);

  // A file that lost its protection gets it back with the next write.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
  store.write("halvoren_token", "tok2");
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(FileSecretStore(path).read("halvoren_token"), "tok2");
}

TEST(FileSecretStoreTest, ADamagedFileIsReportedNotOverwritten) {
  QTemporaryDir dir;
  const QString path = dir.filePath("secrets.json");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("{\"halvoren_token\": \"tok\", broken");
  f.close();
  FileSecretStore store(path);
  EXPECT_THROW(store.read("halvoren_token"), SecretStoreUnavailable);
  EXPECT_THROW(store.write("halvoren_device_password", "x"), SecretStoreUnavailable);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("broken"));
}

// Failed checks of a scenario that runs in a child process, written to stderr so the parent
// shows them.
struct ChildChecks {
  int failures = 0;
  void operator()(bool ok, const char* what) {
    if (!ok) {
      fprintf(stderr, "FAILED: %s\n", what);
      ++failures;
    }
  }
};

// Runs a scenario in a fresh copy of this binary, so its environment changes and D-Bus
// connections stay out of the other tests; the scenario returns its failure count.
#define EXPECT_SCENARIO_IN_CHILD(scenario)                                                \
  do {                                                                                    \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                       \
    EXPECT_EXIT(std::_Exit((scenario)() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), ""); \
  } while (0)

// With no session bus at all the Linux store falls back to the file, says so in one line,
// and the credentials still stay out of the preferences file.
int noBusScenario() {
  ChildChecks check;
  QTemporaryDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS",
           QFile::encodeName(dir.filePath("no-bus-here")).prepend("unix:path=").constData(), 1);
  ::unsetenv("DISPLAY");
  std::unique_ptr<SecretStore> store;
  {
    WarningCapture capture;
    store = openLinuxSecretStore(dir.path());
    check(WarningCapture::lines().size() == 1, "not exactly one warning line");
    check(!WarningCapture::lines().isEmpty() && WarningCapture::lines().first().startsWith("[secrets] "),
          "warning line without its tag");
  }
  check(store->backendName() == "file", "no fallback to the file");

  ManualClock clock;
  LocalPrefs prefs(dir.filePath("preferences.ini"), *store, clock);
  prefs.setToken("fallback-token");
  prefs.setEmail("me@example.org");
  check(prefs.getToken() == "fallback-token", "token not read back");
  check(modeOf(dir.filePath(FileSecretStore::defaultFileName())) == 0600, "secrets file not 0600");
  QFile ini(dir.filePath("preferences.ini"));
  check(ini.open(QIODevice::ReadOnly) && !ini.readAll().contains("fallback-token"),
        "token in the preferences file");
  return check.failures;
}

TEST(LinuxSecretStoreTest, FallsBackToAnOwnerOnlyFileWithoutASessionBus) {
  EXPECT_SCENARIO_IN_CHILD(noBusScenario);
}

// Runs where a Secret Service with an unlocked default collection is on the session bus, as
// scripts/test-env provides; elsewhere there is no keyring to test against.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const bool provided = qEnvironmentVariableIsSet("HALVOREN_IN_TEST_BUS");
    try {
      store = std::make_unique<LibsecretSecretStore>(app);
    } catch (const SecretStoreUnavailable& e) {
      if (provided) FAIL() << "test environment has no Secret Service: " << e.what();
      GTEST_SKIP() << "no Secret Service: " << e.what();
    }
    const QString problem = store->defaultCollectionProblem();
    if (!problem.isEmpty()) {
      if (provided) FAIL() << "test keyring not usable: " << problem.toStdString();
      GTEST_SKIP() << problem.toStdString();
    }
  }
  void TearDown() override {
    if (!store) return;
    for (const char* key : {"halvoren_token", "halvoren_device_password", "halvoren_connection_history",
                            "halvoren_recent_remotes", "keyring_token", "keyring_other"})
      store->remove(key);
  }

  // Items of this run only, so the user's own items are never touched.
  const QString app = QStringLiteral("halvoren-test-%1").arg(QCoreApplication::applicationPid());
  std::unique_ptr<LibsecretSecretStore> store;
};

TEST_F(KeyringTest, ContractAndMigrationAgainstTheRealKeyring) {
  test::exerciseSecretStoreContract(*store, "keyring");

  // Another application name sees none of these items.
  store->write("halvoren_token", "mine");
  LibsecretSecretStore other(app + "-other");
  EXPECT_EQ(other.read("halvoren_token"), std::nullopt);

  // Credentials an earlier version kept in the preferences file move into the keyring.
  QTemporaryDir dir;
  const QString ini = dir.filePath("preferences.ini");
  {
    QSettings legacy(ini, QSettings::IniFormat);
    legacy.setValue("halvoren_device_password", "legacy-pass");
    legacy.setValue("halvoren_recent_remotes",
                    R"([{"deviceCode":"123456789","password":"pw","lastUsedAt":5}])");
  }
  ManualClock clock;
  LocalPrefs prefs(ini, *store, clock);
  EXPECT_EQ(prefs.getDevicePassword(), "legacy-pass");
  EXPECT_EQ(store->read("halvoren_device_password"), "legacy-pass");
  const auto history = prefs.getConnectionHistory();
  ASSERT_EQ(history.size(), 1);
  EXPECT_EQ(history[0].deviceCode(), "123456789");
  EXPECT_EQ(store->read("halvoren_recent_remotes"), std::nullopt);
  EXPECT_TRUE(store->read("halvoren_connection_history").has_value());
  QSettings after(ini, QSettings::IniFormat);
  EXPECT_TRUE(after.allKeys().isEmpty()) << after.allKeys().join(',').toStdString();

  prefs.clearLocalDevice();
  EXPECT_EQ(store->read("halvoren_device_password"), std::nullopt);
}

// Writes a fallback file as a locked run leaves it: per key a value or a removal, with its time.
void writeFallbackFile(const QString& path, const QJsonObject& entries) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(entries).toJson());
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(KeyringTest, UsableKeyringIsChosenAndMergesTheFileKeyByKey) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const qint64 hour = 3600 * 1000;
  store->write("halvoren_token", "kept-in-keyring");
  store->write("halvoren_device_password", "replaced");
  store->write("halvoren_connection_history", "removed-meanwhile");
  QTemporaryDir dir;
  const QString path = dir.filePath(FileSecretStore::defaultFileName());
  writeFallbackFile(path,
                    {{"halvoren_token", QJsonObject{{"value", "older-file-copy"}, {"at", now - hour}}},
                     {"halvoren_device_password", QJsonObject{{"value", "newer"}, {"at", now + hour}}},
                     {"halvoren_connection_history", QJsonObject{{"removed", true}, {"at", now + hour}}},
                     {"halvoren_recent_remotes", QJsonObject{{"value", "only-in-file"}, {"at", now}}}});

  WarningCapture capture;
  auto chosen = openLinuxSecretStore(dir.path(), app);
  EXPECT_EQ(chosen->backendName(), "libsecret");
  EXPECT_TRUE(WarningCapture::lines().isEmpty()) << WarningCapture::lines().join('\n').toStdString();
  EXPECT_EQ(chosen->read("halvoren_token"), "kept-in-keyring");
  EXPECT_EQ(chosen->read("halvoren_device_password"), "newer");
  EXPECT_EQ(chosen->read("halvoren_connection_history"), std::nullopt);
  EXPECT_EQ(chosen->read("halvoren_recent_remotes"), "only-in-file");
  EXPECT_FALSE(QFile::exists(path));
}

// A keyring that can be locked and unlocked at will, with write times.
class FakeKeyring final : public Keyring {
 public:
  std::optional<QString> read(const QString& key) override {
    check();
    return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
  }
  void write(const QString& key, const QString& value) override {
    check();
    values.insert(key, value);
    times.insert(key, QDateTime::currentMSecsSinceEpoch());
  }
  void remove(const QString& key) override {
    check();
    values.remove(key);
    times.remove(key);
  }
  QString backendName() const override { return QStringLiteral("fake-keyring"); }
  QString problem() override { return *locked ? QStringLiteral("locked") : QString(); }
  std::optional<qint64> writtenAtMs(const QString& key) override {
    return times.contains(key) ? std::optional<qint64>(times.value(key)) : std::nullopt;
  }
  void check() const {
    if (*locked) throw SecretStoreUnavailable("locked");
  }

  std::shared_ptr<bool> locked = std::make_shared<bool>(true);
  QMap<QString, QString> values;
  QMap<QString, qint64> times;
};

TEST(KeyringFallbackStoreTest, ALockedKeyringIsNeverReadAsEmptyAndItsFileIsMergedOnceUnlocked) {
  QTemporaryDir dir;
  auto keyring = std::make_unique<FakeKeyring>();
  FakeKeyring& ring = *keyring;
  *ring.locked = false;
  ring.write("halvoren_connection_history", "full history");
  ring.write("halvoren_token", "signed-in");
  *ring.locked = true;
  KeyringFallbackStore store(std::move(keyring), dir.filePath("secrets.json"));

  // Locked: what the file does not know is unknown, not "not stored".
  EXPECT_THROW(store.read("halvoren_connection_history"), SecretStoreUnavailable);
  EXPECT_EQ(store.backendName(), "file");
  store.write("halvoren_device_password", "written-while-locked");
  store.remove("halvoren_token");  // signed out while locked
  EXPECT_EQ(store.read("halvoren_device_password"), "written-while-locked");
  EXPECT_EQ(store.read("halvoren_token"), std::nullopt);

  // Unlocked later in the same run: the next call merges the file and uses the keyring.
  *ring.locked = false;
  EXPECT_EQ(store.read("halvoren_connection_history"), "full history");
  EXPECT_EQ(store.backendName(), "fake-keyring");
  EXPECT_EQ(ring.values.value("halvoren_device_password"), "written-while-locked");
  EXPECT_FALSE(ring.values.contains("halvoren_token")) << "a sign-out must not be undone";
  EXPECT_FALSE(QFile::exists(dir.filePath("secrets.json")));
}

TEST(KeyringFallbackStoreTest, WithoutAnyKeyringTheFileIsTheStore) {
  QTemporaryDir dir;
  KeyringFallbackStore store(nullptr, dir.filePath("secrets.json"));
  test::exerciseSecretStoreContract(store, "fallback");
  EXPECT_EQ(store.backendName(), "file");
}

// A keyring daemon that is running but locked answers lookups with nothing and no error.
// That must read as "unavailable", not "not stored", and the application falls back to
// the file. Runs in a child process with a private bus whose keyring was never unlocked.
int lockedKeyringScenario() {
  QTemporaryDir home;
  const QByteArray h = QFile::encodeName(home.path());
  ::mkdir((h + "/run").constData(), 0700);
  ::setenv("HOME", h.constData(), 1);
  ::setenv("XDG_RUNTIME_DIR", (h + "/run").constData(), 1);
  ::setenv("XDG_DATA_HOME", (h + "/data").constData(), 1);
  ::setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
  ::unsetenv("DISPLAY");  // no unlock prompt can appear
  ::unsetenv("GNOME_KEYRING_CONTROL");

  // A bus of our own; the keyring daemon is started on it by D-Bus activation, with a home
  // that has no keyring and no display to prompt on.
  QProcess bus;
  bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1", "--nosyslog"});
  if (!bus.waitForStarted(10000) || !bus.waitForReadyRead(10000)) {
    fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed().constData(), 1);

  ChildChecks check;
  try {
    LibsecretSecretStore store(QStringLiteral("halvoren-locked-test"));
    const QString problem = store.defaultCollectionProblem();
    fprintf(stderr, "keyring problem: %s\n", qPrintable(problem));
    check(!problem.isEmpty(), "locked collection reported usable");
    bool unavailable = false;
    try {
      store.read("halvoren_token");
    } catch (const SecretStoreUnavailable& e) {
      fprintf(stderr, "lookup: %s\n", e.what());
      unavailable = true;
    }
    check(unavailable, "locked lookup read as not stored");
  } catch (const SecretStoreUnavailable& e) {
    fprintf(stderr, "no service answered: %s\n", e.what());
    ++check.failures;
  }
  auto chosen = openLinuxSecretStore(QString::fromLocal8Bit(h + "/config/halvoren"));
  check(chosen->backendName() == "file", "locked keyring not replaced by the file");
  chosen->write("halvoren_token", "t");
  check(modeOf(QString::fromLocal8Bit(h + "/config/halvoren/secrets.json")) == 0600, "file not 0600");

  bus.terminate();
  bus.waitForFinished(5000);
  return check.failures;
}

TEST(LockedKeyringTest, LockedCollectionIsUnavailableAndFallsBackToTheFile) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty() ||
      QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
    GTEST_SKIP() << "dbus-daemon and gnome-keyring-daemon are needed";
  EXPECT_SCENARIO_IN_CHILD(lockedKeyringScenario);
}

}  // namespace
}  // namespace halvoren
