// Signed releases end to end: a key made and a releases file signed with the real executable,
// the descriptor served by the real service, checked as the application checks it.
#include "cloud_test_support.h"

#include "models/app_update_info.h"
#include "models/release_signature.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// Runs the service executable's sign-release command as a child process, then checks what it
// leaves on disk and what the service hands out from a signed file. Each test works in its own
// temporary directory, and the order is fixed: key first, releases file second, signing third,
// because signing takes both paths. The first test also starts a service on the signed file and
// verifies its update descriptor before and after an edit; the second ends at the tool's refusal.
struct ToolRun {
  int exitCode = -1;
  QString out;
};

ToolRun signRelease(const QStringList& args) {
  QProcess p;
  // With stderr merged into stdout, the output printed by a failed assertion includes the tool's
  // error text.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(CloudServiceProcess::binaryPath(), QStringList{"sign-release"} + args);
  ToolRun r;
  // A run that cannot start or exceeds 20 seconds keeps exitCode at -1, which matches neither the
  // 0 nor the 1 the tests expect.
  if (!p.waitForFinished(20000)) return r;
  r.exitCode = p.exitCode();
  r.out = QString::fromUtf8(p.readAll());
  return r;
}

void writeReleases(const QString& path, const QJsonObject& linux) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QJsonDocument(QJsonObject{{"releases", QJsonObject{{"linux", linux}}}}).toJson());
}

TEST(ReleaseSigning, SignedCatalogueVerifiesUntilItIsChanged) {
  QTemporaryDir dir;
  const QString key = dir.filePath("release.key");
  const ToolRun made = signRelease({"--generate-key", key});
  ASSERT_EQ(made.exitCode, 0) << made.out.toStdString();
  // Everything after the marker text is taken as the key; without the marker the section is empty.
  const QList<QByteArray> trusted = parseReleaseKeys(made.out.section("public key: ", 1).trimmed());
  ASSERT_EQ(trusted.size(), 1) << made.out.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A key is never overwritten.
  EXPECT_EQ(signRelease({"--generate-key", key}).exitCode, 1);

  const QString releases = dir.filePath("releases.json");
  // The digest mixes upper and lower case, so signer and verifier must also agree on the form in
  // which it enters the signed message.
  const QJsonObject entry{{"version", "2.0.0"},
                          {"url", "/downloads/halvoren-2.0.0.deb"},
                          {"sha256", "ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789"},
                          {"notes", "n"}};
  writeReleases(releases, entry);
  const ToolRun signedRun = signRelease({"--key", key, releases});
  ASSERT_EQ(signedRun.exitCode, 0) << signedRun.out.toStdString();
  EXPECT_TRUE(signedRun.out.contains("signed linux"));

  CloudServiceProcess cloud(dir.filePath("data"), {"--releases", releases});
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
  ApiClient api(cloud.baseUrl());
  // Each call fetches the descriptor again, so the second call reflects the file as edited while
  // the service kept running. An absent digest or signature becomes an empty string.
  auto servedVerifies = [&] {
    const ApiReply r = api.get("/api/v1/site/app/update?platform=linux&current=1.0.0&locale=cn");
    const AppUpdateInfo info = AppUpdateInfo::fromJson(r.body);
    return releaseSignatureValid(
        releaseSigningMessage("linux", info.latest, info.url, info.sha256.value_or(QString())),
        info.signature.value_or(QString()), trusted);
  };
  EXPECT_TRUE(servedVerifies());

  // Someone edits the published file: another installer, the old signature.
  QFile f(releases);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
  f.close();
  QJsonObject releasesObject = root.value("releases").toObject();
  QJsonObject tampered = releasesObject.value("linux").toObject();
  ASSERT_TRUE(tampered.value("signature").isString());
  // Only the url changes. It is part of the signed message, so the signature left in the entry no
  // longer fits.
  tampered.insert("url", "http://elsewhere.example.test/a-much-longer-path/halvoren-2.0.0.deb");
  releasesObject.insert("linux", tampered);
  root.insert("releases", releasesObject);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QJsonDocument(root).toJson());
  f.close();
  EXPECT_FALSE(servedVerifies());
  EXPECT_EQ(cloud.stop(), 0) << cloud.output().toStdString();
}

TEST(ReleaseSigning, EntryWithoutDigestIsNotSignedAndTheFileStaysAsItWas) {
  QTemporaryDir dir;
  const QString key = dir.filePath("release.key");
  ASSERT_EQ(signRelease({"--generate-key", key}).exitCode, 0);
  const QString releases = dir.filePath("releases.json");
  writeReleases(releases, {{"version", "2.0.0"}, {"url", "/d/x.deb"}});
  QFile f(releases);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  // The entry has no sha256, so the tool must exit with 1; comparing bytes also catches a mere
  // reformatting of the file.
  const ToolRun r = signRelease({"--key", key, releases});
  EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
}

}  // namespace
}  // namespace halvoren::test
