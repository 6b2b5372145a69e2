#include "core/async/manual_clock.h"
#include "core/local_prefs.h"
#include "platform/linux/file_secret_store.h"
#include "platform/linux/keyring_fallback_store.h"
#include "platform/linux/libsecret_secret_store.h"
#include "support/keyring_daemon.h"
#include "support/secret_store_contract.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace halvoren {
namespace {

using test::KeyringBusState;
using test::KeyringDaemon;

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
  KeyringState state() override { return *locked ? KeyringState::locked : KeyringState::usable; }
  bool holdsLockedItem(const QString& key) override { return *locked && values.contains(key); }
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

  // Locked: a key with a locked item is unknown, not "not stored"; one without is not stored.
  try {
    store.read("halvoren_connection_history");
    ADD_FAILURE() << "a locked item read as not stored";
  } catch (const SecretStoreUnavailable& e) {
    EXPECT_EQ(e.reason, SecretStoreUnavailable::Reason::locked);
  }
  EXPECT_EQ(store.read("halvoren_device_password"), std::nullopt);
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

// One run of the application against the keyring as it is: the store it opens and the
// preferences on top of it.
struct AppRun {
  AppRun(const QString& configDir, const QString& app)
      : store(openLinuxSecretStore(configDir, app)), prefs(configDir + "/preferences.ini", *store, clock) {}
  ManualClock clock;
  std::unique_ptr<SecretStore> store;
  LocalPrefs prefs;
};

// Whether reading the key fails as a locked keyring does.
template <class Read>
bool readsAsLocked(Read read) {
  try {
    read();
  } catch (const SecretStoreUnavailable& e) {
    return e.reason == SecretStoreUnavailable::Reason::locked;
  }
  return false;
}

const QString kEarlierHistory =
    QStringLiteral(R"([{"deviceCode":"123456789","password":"pw","lastUsedAt":5}])");

// A first run and a later run in one keyring state, then (where the keyring can become usable)
// the keyring unlocked or set up while the later run goes on. Runs in a child process, since
// GLib keeps its first session bus for the life of a process.
int keyringStateSteps(KeyringBusState state);

int keyringStateScenario(KeyringBusState state) {
  try {
    return keyringStateSteps(state);
  } catch (const std::exception& e) {
    fprintf(stderr, "FAILED: %s\n", e.what());
  }
  return 1;
}

int keyringStateSteps(KeyringBusState state) {
  ChildChecks check;
  QTemporaryDir home;
  KeyringDaemon keyring(home.path());
  if (!keyring.start(state)) {
    fprintf(stderr, "keyring fixture: %s\n", qPrintable(keyring.error()));
    return 1;
  }
  keyring.applyToThisProcess();
  ::unsetenv("DISPLAY");  // no unlock prompt can appear
  const QString app = QStringLiteral("halvoren-state-test");
  const QString config = home.path() + "/.config/halvoren";
  const QString file = config + "/" + FileSecretStore::defaultFileName();
  const bool locked = state == KeyringBusState::locked;

  if (locked) {
    // What a run that could use the keyring left in it before the screen locker locked it.
    check(keyring.unlockDefaultCollection(), "unlock for the earlier run");
    LibsecretSecretStore earlier(app);
    earlier.write("halvoren_connection_history", kEarlierHistory);
    earlier.write("halvoren_token", "token-of-the-earlier-run");
    check(keyring.lockDefaultCollection(), "lock again");
  }

  {
    AppRun first(config, app);
    // Nothing of this machine is stored yet: "not stored", never an error, so the first run
    // makes its device password at once.
    try {
      check(!first.prefs.getDevicePassword(), "a device password on a fresh profile");
    } catch (const std::exception& e) {
      fprintf(stderr, "first read: %s\n", e.what());
      check(false, "a fresh profile's device password is not 'not stored'");
    }
    if (locked) {
      check(readsAsLocked([&] { first.prefs.getToken(); }), "a locked token read as something else");
      check(readsAsLocked([&] { first.prefs.getConnectionHistory(); }),
            "a locked history read as something else");
    } else {
      check(!first.prefs.getToken(), "a token on a fresh profile");
      check(first.prefs.getConnectionHistory().isEmpty(), "a history on a fresh profile");
    }
    first.prefs.setDevicePassword("first-run-pass");
    first.prefs.setToken("token-of-this-run");
    const bool keyringUsed = state == KeyringBusState::unlocked;
    check(first.store->backendName() == (keyringUsed ? "libsecret" : "file"), "wrong store in use");
    check(QFile::exists(file) == !keyringUsed, "the file is (not) there");
    if (!keyringUsed) check(modeOf(file) == 0600, "the file is not 0600");
  }

  AppRun later(config, app);
  check(later.prefs.getDevicePassword() == "first-run-pass", "device password lost between runs");
  check(later.prefs.getToken() == "token-of-this-run", "token lost between runs");
  if (locked)
    check(readsAsLocked([&] { later.prefs.getConnectionHistory(); }), "locked history not withheld");

  // The keyring becomes usable while this run goes on: the file moves into it, the newer write
  // winning, and nothing is lost.
  if (locked) check(keyring.unlockDefaultCollection(), "unlock");
  if (state == KeyringBusState::noDefaultCollection) check(keyring.createDefaultCollection(), "set up");
  if (locked || state == KeyringBusState::noDefaultCollection) {
    check(later.prefs.getConnectionHistory().size() == (locked ? 1 : 0), "history after the unlock");
    check(later.store->backendName() == "libsecret", "keyring not taken into use");
    check(!QFile::exists(file), "file left after the merge");
    LibsecretSecretStore ring(app);
    check(ring.read("halvoren_device_password") == "first-run-pass", "device password not merged");
    check(ring.read("halvoren_token") == "token-of-this-run", "the newer token did not win");
    check(
        ring.read("halvoren_connection_history") == (locked ? std::optional(kEarlierHistory) : std::nullopt),
        "the keyring's own history was touched");
  }
  return check.failures;
}

class KeyringStateTest : public ::testing::TestWithParam<KeyringBusState> {};

TEST_P(KeyringStateTest, FirstAndLaterRunsKeepTheirCredentialsAndMergeOnceTheKeyringIsUsable) {
  const KeyringBusState state = GetParam();
  EXPECT_SCENARIO_IN_CHILD([state] { return keyringStateScenario(state); });
}

INSTANTIATE_TEST_SUITE_P(EveryState, KeyringStateTest,
                         ::testing::Values(KeyringBusState::noBus, KeyringBusState::noService,
                                           KeyringBusState::noDefaultCollection, KeyringBusState::locked,
                                           KeyringBusState::unlocked),
                         [](const ::testing::TestParamInfo<KeyringBusState>& info) {
                           std::string name;
                           for (const char c : std::string(test::keyringBusStateName(info.param)))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace
}  // namespace halvoren
