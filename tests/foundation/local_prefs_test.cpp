#include "core/local_prefs.h"
#include "core/async/manual_clock.h"
#include "support/memory_secret_store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace halvoren {
namespace {

using test::MemorySecretStore;

// ---- RecentRemote ----------------------------------------------------------------------

struct FromJsonCase {
  const char* name;
  const char* json;
  RecentRemote expected;
};

void PrintTo(const FromJsonCase& c, std::ostream* os) {
  *os << c.name;
}

class RecentRemoteFromJsonTest : public ::testing::TestWithParam<FromJsonCase> {};

TEST_P(RecentRemoteFromJsonTest, Reads) {
  // Text that does not parse would become an empty object and so a record of defaults, so a typing
  // error in a case shows up as a wrong record, not as a parse error.
  const auto obj = QJsonDocument::fromJson(GetParam().json).object();
  EXPECT_EQ(RecentRemote::fromJson(obj), GetParam().expected);
}

// Null counts the same as an absent field. Numbers and booleans turn into text for the text
// fields, and 123456789 must keep all its digits, where Qt's default formatting of a double would
// give 1.23457e+08. Times lose their fraction toward zero: 12.9 gives 12 and -3.7 gives -3, where
// rounding down would give -4.
INSTANTIATE_TEST_SUITE_P(
    Table, RecentRemoteFromJsonTest,
    ::testing::Values(
        FromJsonCase{
            "all_fields",
            R"({"deviceCode":"123456789","password":"pw","lastUsedAt":1700000000123,"remark":"r","note":"n"})",
            RecentRemote("123456789", "pw", 1700000000123, "r", "n")},
        FromJsonCase{"missing_and_null", R"({"deviceCode":"1","password":null,"lastUsedAt":null})",
                     RecentRemote("1", "", 0, "", "")},
        FromJsonCase{"numbers_as_text",
                     R"({"deviceCode":123456789,"password":4711,"lastUsedAt":12.9,"remark":1.5})",
                     RecentRemote("123456789", "4711", 12, "1.5", "")},
        FromJsonCase{"bool_as_text", R"({"deviceCode":"a","password":true})", RecentRemote("a", "true", 0)},
        FromJsonCase{"negative_time_truncates_toward_zero", R"({"lastUsedAt":-3.7})",
                     RecentRemote("", "", -3)}));

// Unlike the text fields, the time is not converted from other types: even "123", which could be
// read as a number, is refused. Only an absent or null time falls back to 0.
TEST(RecentRemoteTest, NonNumericLastUsedAtIsAnError) {
  for (const char* json : {R"({"lastUsedAt":"123"})", R"({"lastUsedAt":true})", R"({"lastUsedAt":[1]})"}) {
    EXPECT_THROW(RecentRemote::fromJson(QJsonDocument::fromJson(json).object()), RecordFormatError) << json;
  }
}

// The text is compared byte for byte because QJsonObject sorts its keys and would put lastUsedAt
// before password. The quote, backslash, line feed and Chinese characters check the escaping, and
// both the text and the object form must lead back to an equal record.
TEST(RecentRemoteTest, JsonTextKeepsTheFieldOrderAndRoundTrips) {
  const RecentRemote r("123456789", "p\"w\\", 1700000000123, "备注, x", "line\nnote");
  EXPECT_EQ(r.toJsonText(),
            QByteArray(R"({"deviceCode":"123456789","password":"p\"w\\","lastUsedAt":1700000000123,)") +
                "\"remark\":\"备注, x\",\"note\":\"line\\nnote\"}");
  EXPECT_EQ(RecentRemote::fromJson(QJsonDocument::fromJson(r.toJsonText()).object()), r);
  EXPECT_EQ(RecentRemote::fromJson(r.toJson()), r);
}

// All whitespace is removed from the code first, then exactly nine characters are split into
// threes; 8 or 10 characters stay in one piece. So " 123 45\t6 789 " becomes 123456789 and then
// 123 456 789. The title is the trimmed remark, or the displayed code when the remark is blank.
TEST(RecentRemoteTest, DisplayCodeAndTitle) {
  struct Case {
    const char* code;
    const char* remark;
    const char* display;
    const char* title;
  } cases[] = {
      {"123456789", "", "123 456 789", "123 456 789"},
      {"12345678", "", "12345678", "12345678"},
      {"1234567890", "", "1234567890", "1234567890"},
      {" 123 45\t6 789 ", "  ", "123 456 789", "123 456 789"},
      {"10.0.0.12", "", "10. 0.0 .12", "10. 0.0 .12"},  // a nine-character LAN address is grouped too
      {"192.168.1.20", " office ", "192.168.1.20", "office"},
  };
  for (const auto& c : cases) {
    const RecentRemote r(QString::fromUtf8(c.code), "pw", 1, QString::fromUtf8(c.remark));
    EXPECT_EQ(r.displayCode().toStdString(), c.display) << c.code;
    EXPECT_EQ(r.title().toStdString(), c.title) << c.code;
  }
}

// An omitted argument or nullopt keeps the field, while an empty string is a real value and clears
// it.
TEST(RecentRemoteTest, CopyWithKeepsWhatIsNotGiven) {
  const RecentRemote r("123456789", "pw", 42, "remark", "note");
  EXPECT_EQ(r.copyWith("new"), RecentRemote("123456789", "pw", 42, "new", "note"));
  EXPECT_EQ(r.copyWith(std::nullopt, ""), RecentRemote("123456789", "pw", 42, "remark", ""));
  EXPECT_EQ(r.copyWith(), r);
}

// ---- LocalPrefs ------------------------------------------------------------------------

class LocalPrefsTest : public ::testing::Test {
 protected:
  // Fatal, so that no test body runs without a usable folder.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString iniPath() const { return dir.filePath("preferences.ini"); }
  // Gives an empty array when the file cannot be opened, so a check that something is absent from
  // it proves little by itself.
  QByteArray iniText() const {
    QFile f(iniPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // What an earlier version (or another process) left in the preferences file.
  void writeIni(const QString& key, const QVariant& value) {
    QSettings s(iniPath(), QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
  }
  // Asks QSettings directly instead of prefs, so a value that prefs merely remembers does not
  // count. An absent key gives an invalid QVariant.
  QVariant iniValue(const QString& key) {
    QSettings s(iniPath(), QSettings::IniFormat);
    return s.value(key);
  }
  // Puts the text straight into the map, past the store's own write call, so that prefs meets a
  // history it did not write itself.
  void storeHistory(const QList<RecentRemote>& list) {
    secrets.values.insert("halvoren_connection_history", LocalPrefs::encodeRemoteList(list));
  }
  QList<RecentRemote> storedHistory() {
    return LocalPrefs::parseRemoteList(secrets.values.value("halvoren_connection_history"));
  }
  // Reduces a list to its device codes so that a test can compare membership and order in one
  // step.
  static QStringList codes(const QList<RecentRemote>& list) {
    QStringList out;
    for (const auto& r : list) out << r.deviceCode();
    return out;
  }

  QTemporaryDir dir;
  MemorySecretStore secrets;
  ManualClock clock{1'700'000'000'000};
  // Built from the folder, the store and the clock above. Members are initialised in the order
  // they are declared, so this one has to come last.
  LocalPrefs prefs{iniPath(), secrets, clock};
};

// Other users of the machine must not read which machines this user reaches. Whatever the
// process's umask, the file ends up 0600 and a folder made for it 0700; a folder that was
// already there and is not the application's own keeps its mode.
TEST_F(LocalPrefsTest, ThePreferencesAreReadableByTheirOwnerOnly) {
  const mode_t oldMask = ::umask(0022);
  auto modeOf = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  const QString nested = dir.filePath("profile/halvoren/preferences.ini");
  {
    LocalPrefs fresh(nested, secrets, clock);
    fresh.setEmail("a@example.com");
    fresh.setShareQuality("high");
  }
  EXPECT_EQ(modeOf(nested), 0600);
  EXPECT_EQ(modeOf(QFileInfo(nested).absolutePath()), 0700);

  // A file left readable by an older version is tightened when it is next opened; the folder
  // someone else chose keeps its mode.
  prefs.setEmail("b@example.com");
  EXPECT_EQ(modeOf(iniPath()), 0600);
  ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), 0644), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  { LocalPrefs reopened(iniPath(), secrets, clock); }
  EXPECT_EQ(modeOf(iniPath()), 0600);
  EXPECT_EQ(modeOf(dir.path()), 0755);
  ::umask(oldMask);
}

TEST_F(LocalPrefsTest, DefaultsWhenNothingIsStored) {
  EXPECT_EQ(prefs.getToken(), std::nullopt);
  EXPECT_EQ(prefs.getEmail(), std::nullopt);
  EXPECT_EQ(prefs.getDevicePassword(), std::nullopt);
  EXPECT_EQ(prefs.getDeviceCode(), std::nullopt);
  EXPECT_EQ(prefs.getShareQuality(), "low");
  EXPECT_EQ(prefs.getPreferredSourceId(), std::nullopt);
  EXPECT_FALSE(prefs.getLaunchAtStartup());
  EXPECT_TRUE(prefs.getUsePublicStun());
  EXPECT_TRUE(prefs.getConnectionHistory().isEmpty());
  EXPECT_TRUE(prefs.getScreenshots("123456789").isEmpty());
}

TEST_F(LocalPrefsTest, ValuesPersistAcrossInstancesAndSecretsNeverReachTheIniFile) {
  prefs.setToken("tok-secret-1");
  prefs.setEmail("a@b.c");
  prefs.setDeviceId("dev-1");
  prefs.setDeviceCode("123456789");
  prefs.setDevicePassword("devpass-secret-2");
  prefs.setDeviceName("desk");
  prefs.setDeviceOwnerEmail("o@b.c");
  prefs.setShareQuality("high");
  prefs.setPreferredSourceId(QString("screen:1"));
  prefs.setLaunchAtStartup(true);
  prefs.setUsePublicStun(false);
  prefs.rememberRemote("987654321", "remote-secret-3");

  LocalPrefs again(iniPath(), secrets, clock);
  EXPECT_EQ(again.getToken(), "tok-secret-1");
  EXPECT_EQ(again.getEmail(), "a@b.c");
  EXPECT_EQ(again.getDeviceId(), "dev-1");
  EXPECT_EQ(again.getDeviceCode(), "123456789");
  EXPECT_EQ(again.getDevicePassword(), "devpass-secret-2");
  EXPECT_EQ(again.getDeviceName(), "desk");
  EXPECT_EQ(again.getDeviceOwnerEmail(), "o@b.c");
  EXPECT_EQ(again.getShareQuality(), "high");
  EXPECT_EQ(again.getPreferredSourceId(), "screen:1");
  EXPECT_TRUE(again.getLaunchAtStartup());
  EXPECT_FALSE(again.getUsePublicStun());
  EXPECT_TRUE(iniText().contains("halvoren_use_public_stun=false"));
  ASSERT_EQ(again.getConnectionHistory().size(), 1);

  const QByteArray ini = iniText();
  EXPECT_TRUE(ini.contains("a@b.c"));
  for (const char* secret : {"tok-secret-1", "devpass-secret-2", "remote-secret-3", "halvoren_token"})
    EXPECT_FALSE(ini.contains(secret)) << secret;
}

TEST_F(LocalPrefsTest, ClearAuthAndClearLocalDeviceRemoveTheirKeys) {
  prefs.setToken("t");
  prefs.setEmail("e");
  prefs.setDeviceId("i");
  prefs.setDeviceCode("c");
  prefs.setDevicePassword("p");
  prefs.setDeviceName("n");
  prefs.setDeviceOwnerEmail("o");
  prefs.setShareQuality("mid");

  prefs.clearAuth();
  EXPECT_EQ(prefs.getToken(), std::nullopt);
  EXPECT_EQ(prefs.getEmail(), std::nullopt);
  // Signing out leaves the device's own data in place; only the token and the address go.
  EXPECT_EQ(prefs.getDeviceId(), "i");

  prefs.clearLocalDevice();
  for (auto v : {prefs.getDeviceId(), prefs.getDeviceCode(), prefs.getDevicePassword(), prefs.getDeviceName(),
                 prefs.getDeviceOwnerEmail()})
    EXPECT_EQ(v, std::nullopt);
  // The token and the device password were the only secrets written here, so after both clears the
  // store must hold nothing at all.
  EXPECT_TRUE(secrets.values.isEmpty());
  // Share quality belongs to neither group and survives both clears.
  EXPECT_EQ(prefs.getShareQuality(), "mid");
}

// An empty string and nullopt both mean no preference. The key itself has to go; a stored empty
// string would still be a valid QVariant.
TEST_F(LocalPrefsTest, EmptyPreferredSourceIdRemovesTheKey) {
  prefs.setPreferredSourceId(QString("window:7"));
  prefs.setPreferredSourceId(QString(""));
  EXPECT_EQ(prefs.getPreferredSourceId(), std::nullopt);
  EXPECT_FALSE(iniValue("halvoren_preferred_source_id").isValid());
  prefs.setPreferredSourceId(QString("window:7"));
  prefs.setPreferredSourceId(std::nullopt);
  EXPECT_EQ(prefs.getPreferredSourceId(), std::nullopt);
}

// Credential keys written into the preferences file by an earlier version move to the
// credential storage on first read; removing one removes it from both.
TEST_F(LocalPrefsTest, CredentialKeysMigrateFromThePreferencesFile) {
  // Each case pairs a key with the public calls that read and remove it, so all three run through
  // the same steps.
  struct Case {
    const char* key;
    std::function<std::optional<QString>(LocalPrefs&)> get;
    std::function<void(LocalPrefs&)> remove;
    QString legacy;
  };
  const QString history = LocalPrefs::encodeRemoteList({RecentRemote("123456789", "pw", 5)});
  const Case cases[] = {
      {"halvoren_token", [](LocalPrefs& p) { return p.getToken(); }, [](LocalPrefs& p) { p.clearAuth(); },
       "old-token"},
      {"halvoren_device_password", [](LocalPrefs& p) { return p.getDevicePassword(); },
       [](LocalPrefs& p) { p.clearLocalDevice(); }, "old-pass"},
      {"halvoren_connection_history",
       [](LocalPrefs& p) -> std::optional<QString> {
         // Encodes the list again so the history can be compared as text like the other two keys.
         // This works because encoding a list that was just parsed gives the same text.
         auto list = p.getConnectionHistory();
         return list.isEmpty() ? std::nullopt : std::optional<QString>(LocalPrefs::encodeRemoteList(list));
       },
       [](LocalPrefs& p) { p.clearConnectionHistory(); }, history},
  };
  // One prefs object serves all the cases; each ends with its key gone from both places, so the
  // next starts clean.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    writeIni(c.key, c.legacy);
    // This one read has to do the whole move: return the value, put it into the secret store and
    // take it out of the file.
    EXPECT_EQ(c.get(prefs), c.legacy);
    EXPECT_EQ(secrets.values.value(c.key), c.legacy);
    EXPECT_FALSE(iniValue(c.key).isValid());
    EXPECT_EQ(c.get(prefs), c.legacy);  // now served from the credential storage

    // A copy lingering in the file while the credential storage has one is removed too.
    writeIni(c.key, c.legacy);
    // If the copy in the file survived this, the next read would move it back into the secret
    // store, and a signed-out user would have a token again.
    c.remove(prefs);
    EXPECT_FALSE(secrets.values.contains(c.key));
    EXPECT_FALSE(iniValue(c.key).isValid());
    EXPECT_EQ(c.get(prefs), std::nullopt);
  }
}

TEST_F(LocalPrefsTest, UnavailableCredentialStorageFailsInsteadOfLookingSignedOut) {
  writeIni("halvoren_token", "old-token");
  secrets.unavailable = true;
  // An exception and not nullopt, because nullopt is the answer for being signed out.
  EXPECT_THROW(prefs.getToken(), SecretStoreUnavailable);
  EXPECT_THROW(prefs.setToken("x"), SecretStoreUnavailable);
  EXPECT_THROW(prefs.rememberRemote("123456789", "pw"), SecretStoreUnavailable);
  // The old copy stays where it was until it can be moved.
  EXPECT_EQ(iniValue("halvoren_token").toString(), "old-token");
  secrets.unavailable = false;
  // With the store back, the same read carries out the move that failed before. The rejected "x"
  // must not have been remembered in the meantime.
  EXPECT_EQ(prefs.getToken(), "old-token");
}

// The count of store reads stands at 1 after five requests and stays there to the end of the first
// part: setToken and clearAuth both change the remembered token, so the later calls need no read
// of their own.
TEST_F(LocalPrefsTest, RequestTokenIsReadOnceAndFollowsSignInAndSignOut) {
  secrets.values["halvoren_token"] = "t1";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(prefs.tokenForRequest(), "t1");
  EXPECT_EQ(secrets.reads, 1) << "no credential storage round trip per request";
  prefs.setToken("t2");
  EXPECT_EQ(prefs.tokenForRequest(), "t2");
  prefs.clearAuth();
  EXPECT_EQ(prefs.tokenForRequest(), std::nullopt);
  // Having no token is remembered as well, so this call does not go to the store either.
  EXPECT_EQ(prefs.getToken(), std::nullopt);
  EXPECT_EQ(secrets.reads, 1);

  // Storage that cannot be reached sends no token, fails nothing, and is asked again later.
  LocalPrefs other(iniPath(), secrets, clock);
  // The first object already remembers being signed out and would not look again, so a fresh one
  // is used. A failed read must not be remembered the way a real absence is, or the token would
  // stay missing once the store is back.
  secrets.values["halvoren_token"] = "t3";
  secrets.unavailable = true;
  EXPECT_EQ(other.tokenForRequest(), std::nullopt);
  secrets.unavailable = false;
  EXPECT_EQ(other.tokenForRequest(), "t3");
}

// Reading the token from the secret store also tries to delete a plain copy from the file. That
// deletion is made to fail here, and the read has to return its value all the same.
TEST_F(LocalPrefsTest, AFailedCleanUpOfAPlainCopyDoesNotFailTheRead) {
  // The preferences file still holds an old plain copy of the token, and can no longer be
  // written: its folder was replaced by a file after it was read.
  const QString folder = dir.filePath("gone");
  const QString ini = folder + "/preferences.ini";
  {
    // The inner block ends the life of this QSettings before the folder is removed below.
    QDir().mkpath(folder);
    QSettings s(ini, QSettings::IniFormat);
    s.setValue("halvoren_token", "plain");
    s.sync();
  }
  LocalPrefs stale(ini, secrets, clock);
  // Has to come before the folder goes: afterwards the plain token is known only from what was
  // loaded here.
  EXPECT_EQ(stale.getEmail(), std::nullopt);  // loads the file
  ASSERT_TRUE(QDir(folder).removeRecursively());
  // A regular file now takes the folder's name, so neither the folder nor the ini file inside it
  // can be created again.
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  secrets.values["halvoren_token"] = "protected";
  // Of the two copies, the one in the secret store wins over "plain".
  EXPECT_EQ(stale.tokenForRequest(), "protected");
  // Shows that the obstacle works; without it, the reads could pass simply because the deletion
  // had succeeded.
  EXPECT_THROW(stale.setEmail("a@b.c"), PreferencesStoreError) << "the file really cannot be written";
  EXPECT_EQ(stale.getToken(), "protected");
}

// ---- history ---------------------------------------------------------------------------

TEST_F(LocalPrefsTest, RememberNormalisesMovesFirstAndKeepsRemarkAndNote) {
  // The machine to be remembered sits in the middle, so both its move to the front and the
  // unchanged order of the others can be seen.
  storeHistory({RecentRemote("111111111", "a", 1), RecentRemote("123456789", "old", 2, "office", "blue box"),
                RecentRemote("222222222", "b", 3)});
  clock.advance(Ms(1000));
  // The code loses all its whitespace, the password only that at its ends, so "  new pass " is
  // kept as "new pass". The code then matches the second entry, which takes the new password and
  // the clock's time, 1700000001000, but keeps its remark and note.
  const auto recents = prefs.rememberRemote(" 123 456 789 ", "  new pass ");
  ASSERT_EQ(recents.size(), 3);
  EXPECT_EQ(recents[0], RecentRemote("123456789", "new pass", clock.epochMs(), "office", "blue box"));
  EXPECT_EQ(codes(recents), QStringList({"123456789", "111111111", "222222222"}));
  EXPECT_EQ(storedHistory(), recents);
}

// If the code or the password is blank after trimming, the call returns the current recents and
// stores nothing, not even when the other one is valid.
TEST_F(LocalPrefsTest, RememberWithBlankInputChangesNothing) {
  storeHistory({RecentRemote("111111111", "a", 1)});
  const QString before = secrets.values.value("halvoren_connection_history");
  const int writesBefore = secrets.writes;
  for (auto [code, pass] : {std::pair{"123456789", ""}, std::pair{"123456789", "   "},
                            std::pair{" \t ", "pw"}, std::pair{"", ""}}) {
    const auto recents = prefs.rememberRemote(code, pass);
    EXPECT_EQ(codes(recents), QStringList({"111111111"})) << code << "/" << pass;
  }
  EXPECT_EQ(secrets.values.value("halvoren_connection_history"), before);
  // Comparing the text alone would miss a rewrite with the same content, so the number of writes
  // is checked too.
  EXPECT_EQ(secrets.writes, writesBefore);
}

TEST_F(LocalPrefsTest, HistoryKeepsFiveHundredAndRecentsTwenty) {
  QList<RecentRemote> full;
  // Codes run from 100000000 to 100000499 and times fall from 1000 to 501, so the list starts out
  // newest first with the oldest at the end.
  for (int i = 0; i < 500; ++i) full.append(RecentRemote(QString::number(100000000 + i), "pw", 1000 - i));
  storeHistory(full);
  const auto recents = prefs.rememberRemote("999999999", "pw");
  // The call returns only the front of the list, while the stored history keeps up to 500 entries.
  EXPECT_EQ(recents.size(), 20);
  const auto history = prefs.getConnectionHistory();
  ASSERT_EQ(history.size(), 500);
  EXPECT_EQ(history.first().deviceCode(), "999999999");
  EXPECT_EQ(history.last().deviceCode(), QString::number(100000000 + 498));  // the oldest (…499) dropped
  EXPECT_EQ(prefs.getRecentRemotes(), history.mid(0, 20));

  // Remembering a machine already in a full history keeps all 500 others.
  prefs.rememberRemote(QString::number(100000000 + 498), "pw");
  // One entry leaves and one comes in front, so the limit has nothing to cut off.
  EXPECT_EQ(prefs.getConnectionHistory().size(), 500);
}

TEST_F(LocalPrefsTest, UnreadableHistoryTextsReadAsEmptyAndStayStored) {
  // Two kinds of damage are told apart. Elements that are not objects, or that lack a code or a
  // password, are skipped one by one, so the last case still yields "2". A time that is not a
  // number spoils the whole list, including the good entry before it.
  struct Case {
    const char* name;
    const char* text;
    QStringList codes;
  } cases[] = {
      {"object_not_array", R"({"deviceCode":"123456789","password":"pw"})", {}},
      {"not_json", "this is not json", {}},
      {"non_numeric_time",
       R"([{"deviceCode":"1","password":"a"},{"deviceCode":"2","password":"b","lastUsedAt":"x"}])",
       {}},
      {"skips_bad_elements",
       R"([1,"s",null,{"deviceCode":"1"},{"deviceCode":"","password":"p"},{"deviceCode":"2","password":"b"}])",
       {"2"}},
  };
  for (const auto& c : cases) {
    secrets.values.insert("halvoren_connection_history", c.text);
    EXPECT_EQ(codes(prefs.getConnectionHistory()), c.codes) << c.name;
    // Reading must not write back its own result, or text that cannot be read now would be lost
    // for good.
    EXPECT_EQ(secrets.values.value("halvoren_connection_history"), c.text) << c.name;
  }
  // The next write replaces the unreadable text.
  secrets.values.insert("halvoren_connection_history", "not json");
  prefs.rememberRemote("123456789", "pw");
  EXPECT_EQ(codes(storedHistory()), QStringList({"123456789"}));
}

// With no current history, the list under the older key is stored under the current one and the
// older key is removed, with all five fields intact.
TEST_F(LocalPrefsTest, OlderHistoryKeyMovesOnFirstRead) {
  secrets.values.insert("halvoren_recent_remotes",
                        LocalPrefs::encodeRemoteList({RecentRemote("123456789", "pw", 7, "r", "n")}));
  const auto history = prefs.getConnectionHistory();
  EXPECT_EQ(history, QList<RecentRemote>({RecentRemote("123456789", "pw", 7, "r", "n")}));
  EXPECT_FALSE(secrets.values.contains("halvoren_recent_remotes"));
  EXPECT_EQ(storedHistory(), history);
}

// Both texts come to an empty list, the second because its only entry has no password. With
// nothing to move, neither key is written or removed.
TEST_F(LocalPrefsTest, EmptyOlderHistoryIsLeftAlone) {
  for (const char* older : {"[]", R"([{"deviceCode":"1"}])"}) {
    secrets.values.insert("halvoren_recent_remotes", older);
    EXPECT_TRUE(prefs.getConnectionHistory().isEmpty());
    EXPECT_EQ(secrets.values.value("halvoren_recent_remotes"), older);
    EXPECT_FALSE(secrets.values.contains("halvoren_connection_history"));
  }
}

// The older key is consulted only when the current one gives nothing; the two lists are not
// merged, and the older one stays where it is.
TEST_F(LocalPrefsTest, CurrentHistoryWinsOverTheOlderKey) {
  storeHistory({RecentRemote("111111111", "a", 1)});
  secrets.values.insert("halvoren_recent_remotes", LocalPrefs::encodeRemoteList({RecentRemote("2", "b", 1)}));
  EXPECT_EQ(codes(prefs.getConnectionHistory()), QStringList({"111111111"}));
  EXPECT_TRUE(secrets.values.contains("halvoren_recent_remotes"));
}

// Updates find the machine by its code without whitespace and change it in place: unlike
// remembering, they neither move it to the front nor touch its time.
TEST_F(LocalPrefsTest, RemarkAndNoteUpdatesTrimAndKeepOrder) {
  storeHistory({RecentRemote("111111111", "a", 3, "x", "y"), RecentRemote("123456789", "b", 2),
                RecentRemote("192.168.1.20", "c", 1)});
  auto history = prefs.updateRemoteRemark("123 456 789", "  lab pc ");
  EXPECT_EQ(codes(history), QStringList({"111111111", "123456789", "192.168.1.20"}));
  EXPECT_EQ(history[1].remark(), "lab pc");
  EXPECT_EQ(history[1].title(), "lab pc");

  history = prefs.updateRemoteNote("123456789", " note ");
  EXPECT_EQ(history[1], RecentRemote("123456789", "b", 2, "lab pc", "note"));

  // A blank remark is stored as an empty one, and the title falls back to the grouped code. This
  // call works on the same stored list as updateRemoteRemark.
  history = prefs.updateRecentRemoteRemark("123456789", "   ");
  EXPECT_EQ(history[1].remark(), "");
  EXPECT_EQ(history[1].title(), "123 456 789");
  EXPECT_EQ(history[0], RecentRemote("111111111", "a", 3, "x", "y"));
  EXPECT_EQ(storedHistory(), history);
}

// The screenshots were filed under the code without blanks, so the code has to be normalised
// before both removals, not just for the history entry.
TEST_F(LocalPrefsTest, RemovingAMachineRemovesItsScreenshotsToo) {
  storeHistory({RecentRemote("123456789", "a", 2), RecentRemote("111111111", "b", 1)});
  prefs.addScreenshot("123456789", "/tmp/a.png");
  prefs.addScreenshot("111111111", "/tmp/b.png");
  const auto history = prefs.removeRemote("123 456 789");
  EXPECT_EQ(codes(history), QStringList({"111111111"}));
  // Removing an unknown code is no error and returns the list as it stands.
  EXPECT_EQ(codes(prefs.removeRecentRemote("nope")), QStringList({"111111111"}));
  EXPECT_TRUE(prefs.getScreenshots("123456789").isEmpty());
  EXPECT_EQ(prefs.getScreenshots("111111111").size(), 1);
}

// Two of the three screenshot lists belong to codes with no history entry, so going through the
// history alone would leave them behind.
TEST_F(LocalPrefsTest, ClearingTheHistoryRemovesBothKeysAndEveryScreenshotList) {
  storeHistory({RecentRemote("123456789", "a", 2)});
  secrets.values.insert("halvoren_recent_remotes", "[]");
  prefs.addScreenshot("123456789", "/tmp/a.png");
  prefs.addScreenshot("unknown", "/tmp/u.png");
  prefs.addScreenshot("192.168.1.20", "/tmp/l.png");
  prefs.setEmail("keep@me");
  prefs.clearConnectionHistory();
  EXPECT_TRUE(secrets.values.isEmpty());
  for (const char* code : {"123456789", "unknown", "192.168.1.20"})
    EXPECT_TRUE(prefs.getScreenshots(code).isEmpty());
  // Clearing takes out the screenshot keys only; other settings in the same file stay.
  EXPECT_EQ(prefs.getEmail(), "keep@me");
}

// ---- screenshots -----------------------------------------------------------------------

TEST_F(LocalPrefsTest, ScreenshotsAppendInOrderWithTheClocksTime) {
  const qint64 t0 = clock.epochMs();
  // The comma and the quotes matter because an ini file writes a string list as quoted items with
  // commas between them, so wrong escaping would split this path.
  prefs.addScreenshot("unknown", "/home/u/Downloads/Halvoren/Screenshots/a, \"b\".png");
  clock.advance(Ms(1500));
  prefs.addScreenshot("unknown", "/home/u/截图 2.png");
  LocalPrefs again(iniPath(), secrets, clock);
  const auto list = again.getScreenshots("unknown");
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0],
            QJsonObject({{"path", "/home/u/Downloads/Halvoren/Screenshots/a, \"b\".png"}, {"time", t0}}));
  EXPECT_EQ(list[1], QJsonObject({{"path", "/home/u/截图 2.png"}, {"time", t0 + 1500}}));
  // Each screenshot is one JSON text in a string list, not a nested ini value.
  EXPECT_TRUE(iniValue("halvoren_screenshots_unknown").toStringList().first().startsWith(R"({"path":)"));
}

TEST_F(LocalPrefsTest, SetScreenshotsReplacesTheListAndRemoveAllScreenshotsDropsIt) {
  prefs.addScreenshot("123456789", "/a.png");
  // The outer braces are the list, the next pair the object and the inner ones its members, so
  // this is one screenshot with a path and a time.
  const QList<QJsonObject> one{{{"path", "/only, one.png"}, {"time", 5}}};
  prefs.setScreenshots("123456789", one);
  EXPECT_EQ(prefs.getScreenshots("123456789"), one);
  // Storing an empty list must read back as empty, without an error about its format.
  prefs.setScreenshots("123456789", {});
  EXPECT_TRUE(prefs.getScreenshots("123456789").isEmpty());
  prefs.addScreenshot("123456789", "/b.png");
  prefs.removeAllScreenshots("123456789");
  EXPECT_TRUE(prefs.getScreenshots("123456789").isEmpty());
}

// The first case holds JSON that is an array and not an object, the second no JSON at all. One bad
// element fails the whole read, even when a good one stands before it.
TEST_F(LocalPrefsTest, AStoredScreenshotThatIsNotAnObjectIsAnError) {
  for (const QStringList& stored :
       {QStringList{R"({"path":"/a.png","time":1})", "[1,2]"}, QStringList{"garbage"}}) {
    writeIni("halvoren_screenshots_123456789", stored);
    EXPECT_THROW(prefs.getScreenshots("123456789"), ScreenshotFormatError) << stored.join('|').toStdString();
  }
  // Appending still works and keeps what is there.
  prefs.addScreenshot("123456789", "/c.png");
  // The loop ends with the single "garbage" element stored, and the new one makes 2. Appending
  // therefore must not parse what is already there, or it would throw as the read does.
  EXPECT_EQ(iniValue("halvoren_screenshots_123456789").toStringList().size(), 2);
}

}  // namespace
}  // namespace halvoren

namespace halvoren {
namespace {

TEST(LocalPrefsStoreFailureTest, AnUnwritablePreferencesFileReachesTheCaller) {
  // A path below a regular file cannot be created, whoever runs the test.
  QTemporaryDir dir;
  QFile blocker(dir.filePath("not-a-dir"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  test::MemorySecretStore secrets;
  ManualClock clock;
  LocalPrefs prefs(dir.filePath("not-a-dir/preferences.ini"), secrets, clock);
  // The setters have to write through and report the failure at the call itself; an error noticed
  // only later would leave the caller believing the value was saved.
  EXPECT_THROW(prefs.setEmail("a@b.c"), PreferencesStoreError);
  EXPECT_THROW(prefs.setLaunchAtStartup(true), PreferencesStoreError);
  EXPECT_THROW(prefs.addScreenshot("unknown", "/a.png"), PreferencesStoreError);
  // Credentials do not touch the preferences file when nothing of theirs is in it.
  EXPECT_NO_THROW(prefs.setToken("t"));
}

}  // namespace
}  // namespace halvoren
