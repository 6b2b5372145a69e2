/*
 * Tests the way of an update from the service's descriptor to the opened installer. A scripted
 * HTTP server supplies descriptors and files, a temporary folder holds the downloads, and both the
 * opener and the process exit are recorded and not carried out. With keys configured, a download
 * must pass the signature check before anything is fetched and the digest check afterwards, and a
 * refusal at either stage leaves no file. The last tests run small shell scripts through
 * ProgramSystemOpener to see how exit codes, error output and slow programs are reported.
 */
#include "services/cloud/update_service.h"
#include "client_test_support.h"
#include "core/async/manual_clock.h"
#include "core/async/task_scope.h"
#include "platform/linux/xdg_system_opener.h"
#include "platform/macos/open_system_opener.h"
#include "services/cloud/cloud_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace halvoren::test {
namespace {

// Notes the path before it may fail, so opened lists the attempts and not the successes.
class RecordingOpener final : public SystemOpener {
 public:
  QStringList opened;
  bool fail = false;
  Task<> open(QString path) override {
    opened.append(path);
    if (fail) throw OpenFailure("/usr/bin/open", {path}, "no application");
    // Makes the function a coroutine, so OpenFailure reaches the caller through the awaited task,
    // as it would from an opener that really waits.
    co_return;
  }
};

class UpdateServiceTest : public ScriptedCloudTest {
 protected:
  void SetUp() override {
    ScriptedCloudTest::SetUp();
    ASSERT_TRUE(cache.isValid());
    // A folder that does not exist yet, so the service has to create it itself.
    options.cacheDir = cache.filePath("halvoren_updates");
    // installAndExit() would otherwise end the test process.
    options.exitProcess = [this](int code) { exitCodes.append(code); };
    // Whatever keys this build was configured with, these tests choose their own.
    options.trustedKeys.clear();
  }
  // Passes options and config as they stand now, so a test has to change them before this call.
  UpdateService makeService(Clock& clock = systemClock()) {
    return UpdateService(config, *client, opener, clock, options);
  }
  // Includes hidden files, so a partial download under a dot name would be noticed; a folder that
  // does not exist gives an empty list.
  QStringList cachedFiles() const { return QDir(options.cacheDir).entryList(QDir::Files | QDir::Hidden); }
  static QString sha(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
  }

  QTemporaryDir cache;
  UpdateService::Options options;
  RecordingOpener opener;
  QList<int> exitCodes;
};

// Parts are compared as numbers, so 1.10.0 is above 1.9.9 and build +7 is below +10. A leading v
// or V is ignored, missing parts count as 0, and a suffix such as -beta does not matter. Text
// without a number ranks below 0.0.1, and an empty version equals 0.
TEST(UpdateServiceStatic, CompareSemver) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  for (const Case c : {Case{"v1.2", "1.2.0", 0}, Case{"1.10.0", "1.9.9", 1}, Case{"1.2.3-beta", "1.2.3", 0},
                       Case{"1.2.3", "1.2.4", -1}, Case{"V2", "1.99.99", 1}, Case{"1.2.3+7", "1.2.3+10", -1},
                       Case{"", "0", 0}, Case{"abc", "0.0.1", -1}}) {
    EXPECT_EQ(UpdateService::compareSemver(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign, which catches a rule applied to one argument only.
    EXPECT_EQ(UpdateService::compareSemver(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// An update is forced by a JSON true in "force", or when the running version is below
// min_supported. The running version is the reply's "current", or the argument 1.2.3 without it: a
// minimum of 2.0.0 forces 1.9.3 but not 2.0.1. A blank minimum sets no limit, and an equal version
// is not forced.
TEST(UpdateServiceStatic, DescriptorAndForcedRule) {
  struct Case {
    QJsonObject reply;
    bool forced;
  };
  const QList<Case> cases = {
      {{{"force", true}}, true},
      {{{"force", "true"}}, false},  // only JSON true counts
      {{{"min_supported", "2.0.0"}, {"current", "1.9.3"}}, true},
      {{{"min_supported", " 2.0.0 "}}, true},  // running = appVersion 1.2.3
      {{{"min_supported", "  "}, {"current", "1.0"}}, false},
      {{{"min_supported", "1.2.3"}}, false},
      {{{"min_supported", "2.0.0"}, {"current", "2.0.1"}}, false},
      {{{"min_supported", 2.1}, {"current", "2.1"}}, false},  // a number keeps its shortest text
      {{{"min_supported", 2.1}, {"current", "2.0.9"}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(AppUpdateInfo::fromJson(c.reply).isForced("1.2.3"), c.forced);

  const AppUpdateInfo info = AppUpdateInfo::fromJson({{"update_available", true},
                                                      {"latest", 2},
                                                      {"url", "/d/x.dmg"},
                                                      {"sha256", " ABCdef "},
                                                      {"notes", "n"}});
  EXPECT_TRUE(info.updateAvailable);
  EXPECT_EQ(info.latest, "2");
  // Shows why the shortest text matters: with 17 digits this number would print as
  // 0.29999999999999999.
  EXPECT_EQ(AppUpdateInfo::fromJson({{"latest", 0.3}}).latest, "0.3");
  // Trimmed and put in lower case, so the way the service writes a digest does not affect the
  // comparison.
  EXPECT_EQ(info.sha256, "abcdef");
  EXPECT_FALSE(info.current);
  EXPECT_FALSE(info.minSupported);
  // A digest of blanks counts as absent and not as an empty digest.
  EXPECT_FALSE(AppUpdateInfo::fromJson({{"sha256", "   "}}).sha256);
}

TEST_F(UpdateServiceTest, CheckForUpdate) {
  auto service = makeService();
  server.route("GET", "/api/v1/site/app/update",
               ScriptedResponse::json({{"update_available", true}, {"latest", "2.0.0"}, {"force", true}}));
  auto info = runSync(service.checkForUpdate(), kWatchdog);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->updateAvailable);
  EXPECT_TRUE(info->isForced(config.appVersion));
  const ScriptedRequest& req = server.requests().last();
  EXPECT_EQ(req.query.queryItemValue("platform"), "linux");
  EXPECT_EQ(req.query.queryItemValue("current"), "1.2.3");
  EXPECT_EQ(req.query.queryItemValue("locale"), "cn");

  // Each of these means "no update" and is not an error for the caller: "ok" false outweighs the
  // update it announces, and a non-object, broken JSON and a 503 are treated alike.
  for (const ScriptedResponse& none :
       {ScriptedResponse::json({{"ok", false}, {"update_available", true}, {"latest", "9"}}),
        ScriptedResponse::raw("[true]"), ScriptedResponse::raw("not json"),
        ScriptedResponse::json({}, 503)}) {
    server.route("GET", "/api/v1/site/app/update", none);
    EXPECT_FALSE(runSync(service.checkForUpdate(), kWatchdog)) << none.body.toStdString();
  }
}

TEST_F(UpdateServiceTest, ResolveDownloadUri) {
  // The two trailing slashes are deliberate: a relative path must be joined with exactly one,
  // whether or not it starts with a slash itself.
  config.webBase = "https://web.example//";
  auto service = makeService();
  EXPECT_EQ(service.resolveDownloadUri(" https://cdn.example/a.dmg ").toString(),
            "https://cdn.example/a.dmg");
  EXPECT_EQ(service.resolveDownloadUri("http://cdn.example/a.dmg").toString(), "http://cdn.example/a.dmg");
  EXPECT_EQ(service.resolveDownloadUri("dl/a.dmg").toString(), "https://web.example/dl/a.dmg");
  EXPECT_EQ(service.resolveDownloadUri("/dl/a.dmg").toString(), "https://web.example/dl/a.dmg");
}

// The name is the version, an underscore and the last segment of the address without its query, so
// 2.0 and Halvoren-2.0.dmg give 2.0_Halvoren-2.0.dmg. Both parts come from the service and may
// hold separators or dots, which must not lead out of the folder.
TEST_F(UpdateServiceTest, TargetNamesStayInsideTheCacheFolder) {
  struct Case {
    const char* latest;
    const char* url;
    // Null: the exact name is left open and only the rules in the loop apply.
    const char* name;
  };
#if defined(Q_OS_MACOS)
  // Used when the address ends in a slash or its last segment has no suffix; the ending follows
  // the platform the tests are built for.
  const char* const fallback = "2.0_halvoren-update.dmg";
#elif defined(Q_OS_WIN)
  const char* const fallback = "2.0_halvoren-update.exe";
#else
  const char* const fallback = "2.0_halvoren-update.deb";
#endif
  // The encoded segments decode to ../../passwd.sh and ..\boot.ini, so the rules have to hold
  // after decoding, for both kinds of separator.
  for (const Case c : {Case{"2.0", "http://h/dl/", fallback}, Case{"2.0", "http://h/dl/installer", fallback},
                       Case{"2.0", "http://h/dl/Halvoren-2.0.dmg?x=1", "2.0_Halvoren-2.0.dmg"},
                       Case{"..", "http://h/.hidden.dmg", "__hidden.dmg"},
                       Case{"../../etc/x", "http://h/a/..%2F..%2Fpasswd.sh", nullptr},
                       Case{"/abs\\win", "http://h/a/%2E%2E%5Cboot.ini", nullptr}}) {
    const QString name = UpdateService::targetFileName(c.latest, QUrl(c.url));
    if (c.name) {
      EXPECT_EQ(name, c.name) << c.url;
    }
    EXPECT_FALSE(name.contains('/')) << name.toStdString();
    EXPECT_FALSE(name.contains('\\')) << name.toStdString();
    EXPECT_FALSE(name.contains("..")) << name.toStdString();
    EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
    // cleanPath() resolves whatever dot segments are left; the parent must then be the folder
    // itself, neither above nor below it.
    const QString joined = QDir::cleanPath(QDir("/cache").filePath(name));
    EXPECT_EQ(QFileInfo(joined).path(), "/cache") << name.toStdString();
  }
}

TEST_F(UpdateServiceTest, DownloadVerifiesTheDigestWithoutTokenOrDefaultHeaders) {
  // Stored so that the missing authorization header below means something.
  prefs.values["halvoren_token"] = "secret-token";
  const QByteArray payload(300000, 'h');
  server.route("GET", "/old/app.dmg", [] {
    ScriptedResponse r = ScriptedResponse::raw("", 302, "text/plain");
    r.headers.append(qMakePair(QByteArray("Location"), QByteArray("/files/app-2.0.dmg")));
    return r;
  }());
  server.route("GET", "/files/app-2.0.dmg", ScriptedResponse::raw(payload, 200, "application/octet-stream"));
  auto service = makeService();

  AppUpdateInfo info;
  info.latest = "2.0.0";
  info.url = "old/app.dmg";  // relative: resolved under the web base, then redirected
  // Upper case on purpose: the comparison must not depend on the case of the hex digits.
  info.sha256 = sha(payload).toUpper();
  qint64 lastReceived = 0, lastTotal = 0;
  const QString path = runSync(service.downloadInstaller(info, nullptr,
                                                         [&](qint64 received, qint64 total) {
                                                           lastReceived = received;
                                                           lastTotal = total;
                                                         }),
                               kWatchdog);
  // The name comes from the descriptor's address and not from the redirect: old/app.dmg gives
  // 2.0.0_app.dmg, not 2.0.0_app-2.0.dmg.
  EXPECT_EQ(path, QDir(options.cacheDir).filePath("2.0.0_app.dmg"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), payload);
  // The last progress call has to report the full size, or a progress display would stop short of
  // the end.
  EXPECT_EQ(lastReceived, payload.size());
  EXPECT_EQ(lastTotal, payload.size());
  // Covers the request after the redirect too, where headers could be added a second time.
  for (const ScriptedRequest& req : server.requests()) {
    EXPECT_TRUE(req.header("authorization").isEmpty());
    EXPECT_FALSE(req.header("user-agent").startsWith("Halvoren/"));
    EXPECT_NE(req.header("accept"), "application/json");
  }
}

// The fixture configures no keys, so the digest is the only check here. A wrong digest and a
// missing one both end in sha256_mismatch, and the bytes already received must be gone afterwards.
TEST_F(UpdateServiceTest, BadOrMissingDigestLeavesNoFile) {
  const QByteArray payload("installer bytes");
  server.route("GET", "/files/a.dmg", ScriptedResponse::raw(payload, 200, "application/octet-stream"));
  auto service = makeService();
  for (const std::optional<QString>& digest :
       {std::optional<QString>(sha("other")), std::optional<QString>()}) {
    AppUpdateInfo info;
    info.latest = "3";
    info.url = server.baseUrl() + "/files/a.dmg";
    info.sha256 = digest;
    EXPECT_EQ(messageOf(failureOf(service.downloadInstaller(info))), "sha256_mismatch");
    EXPECT_TRUE(cachedFiles().isEmpty()) << cachedFiles().join(",").toStdString();
  }
  EXPECT_TRUE(opener.opened.isEmpty());
}

// An Ed25519 key pair for signing release entries in tests.
class ReleaseKey {
 public:
  ReleaseKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1) EVP_PKEY_keygen(ctx.get(), &key);
    // Takes ownership of the generated key, which the deleter frees with this object.
    _key.reset(key);
  }
  QByteArray publicKey() const {
    // A raw Ed25519 public key is 32 bytes long, and trustedKeys takes it in this form.
    QByteArray raw(32, '\0');
    size_t length = size_t(raw.size());
    EVP_PKEY_get_raw_public_key(_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
  }
  QString sign(const QByteArray& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // An Ed25519 signature is 64 bytes long; it is returned in Base64 because the descriptor
    // carries text.
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    // The digest argument has to be null, because Ed25519 hashes internally. For the same reason
    // the message goes into a single EVP_DigestSign() call and not through update calls.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, _key.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
    return QString::fromLatin1(signature.toBase64());
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> _key{nullptr, EVP_PKEY_free};
};

// One row of the table: who signs the entry, what is changed afterwards, whether the build has
// keys, and whether the installer may be fetched.
struct SignatureCase {
  const char* name;
  // None leaves the signature absent. Trusted and SecondTrusted are both on the build's list,
  // while Untrusted is a real key that is not.
  enum Signer { None, Trusted, SecondTrusted, Untrusted } signer;
  // What a man in the middle (or the cloud) changes after the entry was signed.
  enum Tamper { Nothing, Digest, Url, Platform, Garbage } tamper;
  bool buildHasKeys;
  bool installs;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SignatureCase; without it a row would be printed as raw bytes.
void PrintTo(const SignatureCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UpdateSignatureTable : public UpdateServiceTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(UpdateSignatureTable, OnlyEntriesSignedByATrustedKeyAreFetched) {
  const SignatureCase& c = GetParam();
  const ReleaseKey trusted, secondTrusted, stranger;
  const QByteArray genuine("the genuine installer");
  const QByteArray planted("someone else's installer");
  // Both files can be fetched, so a refused row fails because of the check and not for want of a
  // file.
  server.route("GET", "/files/genuine.deb", ScriptedResponse::raw(genuine, 200, "application/octet-stream"));
  server.route("GET", "/files/planted.deb", ScriptedResponse::raw(planted, 200, "application/octet-stream"));
  // SetUp() emptied the list, and an empty list means that no signature is asked for.
  if (c.buildHasKeys) options.trustedKeys = {trusted.publicKey(), secondTrusted.publicKey()};
  options.platform = "linux";
  auto service = makeService();

  AppUpdateInfo info;
  info.latest = "2.1.0";
  info.url = server.baseUrl() + "/files/genuine.deb";
  info.sha256 = sha(genuine);
  // The signature covers platform, version, address and digest together. The platform is altered
  // here, at signing: the message says windows while the service runs as linux, so a genuine
  // signature by a trusted key still does not fit.
  const QByteArray message = releaseSigningMessage(c.tamper == SignatureCase::Platform ? "windows" : "linux",
                                                   info.latest, info.url, *info.sha256);
  if (c.signer == SignatureCase::Trusted) info.signature = trusted.sign(message);
  if (c.signer == SignatureCase::SecondTrusted) info.signature = secondTrusted.sign(message);
  if (c.signer == SignatureCase::Untrusted) info.signature = stranger.sign(message);
  // Pointing at the planted installer, or announcing its digest, after the entry was signed.
  if (c.tamper == SignatureCase::Digest) info.sha256 = sha(planted);
  if (c.tamper == SignatureCase::Url) info.url = server.baseUrl() + "/files/planted.deb";
  if (c.tamper == SignatureCase::Garbage) info.signature = "not-a-signature==";

  if (c.installs) {
    const QString path = runSync(service.downloadInstaller(info), kWatchdog);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), genuine);
    return;
  }
  // The same message for each refused row, whether the signature is missing, malformed, from a
  // foreign key or made for other contents.
  EXPECT_EQ(messageOf(failureOf(service.downloadInstaller(info))), "sha256_unsigned");
  // Refused before a byte of it was fetched.
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_TRUE(cachedFiles().isEmpty()) << cachedFiles().join(",").toStdString();
  EXPECT_TRUE(opener.opened.isEmpty());
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Signatures, UpdateSignatureTable,
    ::testing::Values(
        SignatureCase{"Good", SignatureCase::Trusted, SignatureCase::Nothing, true, true},
        SignatureCase{"GoodUnderTheSecondKey", SignatureCase::SecondTrusted, SignatureCase::Nothing, true,
                      true},
        SignatureCase{"DigestSwapped", SignatureCase::Trusted, SignatureCase::Digest, true, false},
        SignatureCase{"UrlSwapped", SignatureCase::Trusted, SignatureCase::Url, true, false},
        SignatureCase{"SignedForAnotherPlatform", SignatureCase::Trusted, SignatureCase::Platform, true,
                      false},
        SignatureCase{"BadSignature", SignatureCase::Trusted, SignatureCase::Garbage, true, false},
        SignatureCase{"Missing", SignatureCase::None, SignatureCase::Nothing, true, false},
        SignatureCase{"WrongKey", SignatureCase::Untrusted, SignatureCase::Nothing, true, false},
        // A build configured without keys keeps taking unsigned entries, as before.
        SignatureCase{"BuildWithoutKeys", SignatureCase::None, SignatureCase::Nothing, false, true}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

// The folder must be created with access for its owner alone, and one that already exists is
// refused if it is a link, open to others or owned by someone else. Otherwise another user could
// exchange the installer between the check and its opening.
TEST_F(UpdateServiceTest, DownloadFolderIsPrivateToTheUser) {
  const QByteArray payload("installer bytes");
  server.route("GET", "/files/a.dmg", ScriptedResponse::raw(payload, 200, "application/octet-stream"));
  AppUpdateInfo info;
  info.latest = "3";
  info.url = server.baseUrl() + "/files/a.dmg";
  info.sha256 = sha(payload);

  // Not the shared temporary folder, where another user could create it first.
  EXPECT_NE(UpdateService(config, *client, opener).cacheDir(),
            QDir(QDir::tempPath()).filePath("halvoren_updates"));

  // Created for this user alone.
  auto service = makeService();
  const QString path = runSync(service.downloadInstaller(info), kWatchdog);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(options.cacheDir).constData(), &st), 0);
  // The mask removes the file type and leaves the permission bits: everything for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(QFile::exists(path));

  struct Case {
    const char* what;
    std::function<void(const QString& folder)> prepare;
  };
  const QString elsewhere = cache.filePath("elsewhere");
  const QList<Case> cases = {
      {"symbolic link", [&](const QString& folder) { QFile::link(elsewhere, folder); }},
      {"writable by others",
       [](const QString& folder) {
         QDir().mkpath(folder);
         // Set explicitly, because the mode mkpath() gives depends on the process's umask.
         QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::WriteGroup | QFile::WriteOther | QFile::ExeOther);
       }},
      {"another user's",
       [](const QString& folder) {
         QDir().mkpath(folder);
         // The mode is the accepted 0700, which leaves the owner as the only reason to refuse.
         QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         // Handing a folder to another user takes root rights on Linux. ASSERT_EQ returns from
         // this lambda only, so the loop still goes on to its own checks.
         ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), ::geteuid() + 1, ::getegid()), 0)
             << "the tests run with the right to hand a folder to another user";
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The link needs a target that exists; a dangling link could fail for that reason alone and
    // would prove nothing.
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // A new name for each row, bad-1 to bad-3, so no row inherits the folder of another.
    const QString folder = cache.filePath(QStringLiteral("bad-%1").arg(++n));
    c.prepare(folder);
    options.cacheDir = folder;
    auto refusing = makeService();
    EXPECT_TRUE(failureOf(refusing.downloadInstaller(info)));
    // For the link, this is where a file would land if the service followed it.
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
  }
}

TEST_F(UpdateServiceTest, FailedAndCancelledDownloadsLeaveNoFile) {
  // Sends 4096 of the 10,000,000 bytes it declares and then stalls, so the download cannot
  // complete by itself.
  ScriptedResponse stalled = ScriptedResponse::raw(QByteArray(4096, 'x'), 200, "application/octet-stream");
  stalled.stall = true;
  stalled.declaredLength = 10'000'000;
  server.route("GET", "/files/big.dmg", stalled);
  server.route("GET", "/files/missing.dmg", ScriptedResponse::raw("gone", 404, "text/plain"));
  auto service = makeService();

  AppUpdateInfo info;
  info.latest = "4";
  info.url = "/files/big.dmg";
  info.sha256 = sha("whatever");
  CancelToken cancel;
  const auto failure = failureOf(service.downloadInstaller(info, &cancel, [&](qint64 received, qint64) {
    // Cancels from within the progress callback once bytes have arrived, which hits a transfer
    // under way and not one still waiting to start.
    if (received > 0) cancel.cancel();
  }));
  try {
    std::rethrow_exception(failure);
  } catch (const HttpFailure& f) {
    // Cancelling has its own kind, so a caller can tell the user's wish from a network fault.
    EXPECT_EQ(f.kind, HttpFailureKind::Cancelled);
  } catch (...) {
    ADD_FAILURE() << "expected an HTTP failure, got " << messageOf(failure).toStdString();
  }
  EXPECT_TRUE(cachedFiles().isEmpty()) << cachedFiles().join(",").toStdString();

  info.url = "/files/missing.dmg";
  // The error page has a body, "gone", which must not be kept as an installer.
  EXPECT_EQ(statusOf(failureOf(service.downloadInstaller(info))), 404);
  EXPECT_TRUE(cachedFiles().isEmpty());
}

TEST_F(UpdateServiceTest, InstallAndExitOpensThenExitsAfter400ms) {
  ManualClock clock;
  auto service = makeService(clock);
  TaskScope scope;
  auto done = scope.spawn(service.installAndExit("/tmp/x.dmg"), "install");
  // Lets the spawned task open the file and reach its wait before the clock moves; the 400 ms
  // count from there.
  clock.settle();
  EXPECT_EQ(opener.opened, QStringList{"/tmp/x.dmg"});
  // 399 + 1 = 400: no exit a millisecond early, exit code 0 on the mark.
  clock.advance(Ms(399));
  EXPECT_TRUE(exitCodes.isEmpty());
  clock.advance(Ms(1));
  EXPECT_EQ(exitCodes, QList<int>{0});
  EXPECT_TRUE(done.finished());

  opener.fail = true;
  EXPECT_EQ(messageOf(failureOf(service.installAndExit("/tmp/y.dmg"))), "no application");
  // Well past the 400 ms, yet the count stays at the one exit from the first run: if the installer
  // did not open, the application must keep running.
  clock.advance(Ms(1000));
  EXPECT_EQ(exitCodes.size(), 1);
}

TEST(ProgramSystemOpenerTest, ExitCodeAndStandardErrorDecideTheOutcome) {
  QTemporaryDir dir;
  auto script = [&](const char* name, const QByteArray& body) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    // Closed before use, so the content is written out and no open write handle stands in the way
    // of running the script.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  };
  struct Case {
    QString program;
    // Absent: opens. Empty: fails without a word of its own (the screens word that).
    std::optional<QString> message;
  };
  // The first script succeeds only if the path arrives as one argument, space included. The second
  // shows that error output is trimmed and becomes the message. A silent failure and a program
  // that cannot be started both leave the message empty.
  const QList<Case> cases = {
      {script("ok", "test \"$1\" = 'a file.dmg'\n"), std::nullopt},
      {script("loud", "echo '  no handler for it  ' >&2\nexit 3\n"), "no handler for it"},
      {script("quiet", "exit 1\n"), ""},
      {dir.filePath("does-not-exist"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.toStdString());
    ProgramSystemOpener opener(c.program);
    if (!c.message) {
      runSync(opener.open("a file.dmg"), kWatchdog);
      continue;
    }
    const auto failure = failureOf(opener.open("a file.dmg"));
    try {
      std::rethrow_exception(failure);
    } catch (const OpenFailure& f) {
      EXPECT_EQ(f.message, *c.message);
      EXPECT_EQ(f.program, c.program);
      EXPECT_EQ(f.arguments, QStringList{"a file.dmg"});
    } catch (...) {
      ADD_FAILURE() << "expected OpenFailure";
    }
  }
  // Only the names are checked; neither program is started.
  EXPECT_EQ(XdgSystemOpener().program(), "xdg-open");
  EXPECT_EQ(OpenSystemOpener().program(), "/usr/bin/open");
}

// Tries both policies for a program that does not end: leaveRunning reports success at its limit
// and leaves the process alive, while fail reports a failure with an empty message.
TEST(ProgramSystemOpenerTest, AProgramThatKeepsRunningIsLeftAloneOrFailsWithTheWording) {
  QTemporaryDir dir;
  const QString pidFile = dir.filePath("pid");
  const QString program = dir.filePath("waits");
  {
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // exec replaces the shell with sleep, so the process id written before it stays that of the
    // process that keeps running.
    f.write("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 300\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  struct Case {
    ProgramSystemOpener::Slow slow;
    Ms limit;
    QString outcome;
    bool stillRunning;
  };
  for (const Case& c :
       {Case{ProgramSystemOpener::Slow::leaveRunning, ProgramSystemOpener::kHandOffLimit, "ok", true},
        Case{ProgramSystemOpener::Slow::fail, ProgramSystemOpener::kFailLimit, "", false}}) {
    SCOPED_TRACE(c.outcome.toStdString());
    // The file left by the previous row would end the wait below at once and supply an old process
    // id.
    QFile::remove(pidFile);
    ManualClock clock;
    ProgramSystemOpener opener(program, clock, c.slow);
    std::optional<QString> outcome;
    TaskScope scope;
    spawn(scope, recordOutcome(opener.open("a file"), &outcome), "open");
    // Waits for content and not for the file, since the shell creates it empty before echo writes
    // the number.
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo(pidFile).size() > 0; }));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = f.readAll().trimmed().toInt();
    // Undecided one millisecond before the limit, decided on it; this holds for both limits.
    clock.advance(c.limit - Ms(1));
    EXPECT_FALSE(outcome);
    clock.advance(Ms(1));
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, c.outcome);
    // Signal 0 is not delivered and only asks whether the process exists. The SIGKILL after it
    // keeps the 300-second sleep from outliving the test.
    if (c.stillRunning) {
      EXPECT_EQ(::kill(pid, 0), 0) << "the handler the opener waits for keeps running";
      ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace halvoren::test
