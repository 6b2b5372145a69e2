/*
 * Creates Ed25519 release keys and signs the entries of a releases file, as a command-line step.
 * run() picks the operation from the arguments and turns anything thrown below it into a message
 * and an exit code. The key file links the two operations: generateKey() writes the secret half as
 * base64 text, and signReleases() reads it back through readSecretKey().
 */
#include "release_signer.h"

#include "models/release_signature.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>

#include <sodium.h>

#include <stdexcept>

namespace halvoren::cloud {

namespace {

// sodium_init() returns 1 when the library is ready already, so only a negative value is a failure
// and repeated calls are fine.
void requireSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

[[noreturn]] void fail(const QString& why) {
  throw std::runtime_error(why.toStdString());
}

// The newline that generateKey() appends must be trimmed first, as strict decoding rejects
// characters outside the alphabet. The 64-byte key is 88 base64 characters. The length is checked
// here because crypto_sign_detached() takes no key length and would read past a shorter one.
QByteArray readSecretKey(const QString& keyFile) {
  QFile f(keyFile);
  if (!f.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read the key file %1").arg(keyFile));
  const auto decoded =
      QByteArray::fromBase64Encoding(f.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != int(crypto_sign_SECRETKEYBYTES))
    fail(QStringLiteral("%1 is not a release key").arg(keyFile));
  return decoded.decoded;
}

}  // namespace

QString ReleaseSigner::generateKey(const QString& keyFile) {
  requireSodium();
  // Gives the clearer message; NewOnly below still refuses a file that appears after this check.
  if (QFileInfo::exists(keyFile))
    fail(QStringLiteral("%1 exists already; not overwriting a key").arg(keyFile));
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const QByteArray secret = QByteArray(reinterpret_cast<const char*>(sk), sizeof sk).toBase64();
  sodium_memzero(sk, sizeof sk);
  QFile f(keyFile);
  // Private from the first byte: created 0600, never widened.
  if (!f.open(QIODevice::NewOnly | QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    fail(QStringLiteral("cannot create %1: %2").arg(keyFile, f.errorString()));
  if (f.write(secret + "\n") != secret.size() + 1) fail(QStringLiteral("cannot write %1").arg(keyFile));
  f.close();
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(pk), sizeof pk).toBase64());
}

// Works on a copy in memory and writes only after the last entry is signed, so one bad entry fails
// the whole run and leaves the file untouched.
QStringList ReleaseSigner::signReleases(const QString& releasesFile, const QString& keyFile) {
  requireSodium();
  QByteArray secret = readSecretKey(keyFile);
  QFile in(releasesFile);
  if (!in.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read %1").arg(releasesFile));
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &error);
  in.close();
  if (!doc.isObject() || !doc.object().value("releases").isObject())
    fail(QStringLiteral("%1 has no \"releases\" object: %2").arg(releasesFile, error.errorString()));
  QJsonObject root = doc.object();
  QJsonObject releases = root.value("releases").toObject();
  QStringList signedPlatforms;
  for (auto it = releases.begin(); it != releases.end(); ++it) {
    // Such an entry stays in the file as it is and is missing from the returned list.
    if (!it.value().isObject()) continue;
    QJsonObject entry = it.value().toObject();
    // Only these four values are signed, so notes, force or min_supported can change without a new
    // signature.
    const QByteArray message =
        releaseSigningMessage(it.key(), entry.value("version").toString(), entry.value("url").toString(),
                              entry.value("sha256").toString());
    if (message.isEmpty() || entry.value("sha256").toString().trimmed().isEmpty())
      fail(
          QStringLiteral("the %1 entry cannot be signed: it needs a version, a url and a sha256 without line "
                         "breaks")
              .arg(it.key()));
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.constData()),
                         quint64(message.size()), reinterpret_cast<const unsigned char*>(secret.constData()));
    entry.insert("signature",
                 QString::fromLatin1(
                     QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64()));
    // entry is a copy, so it must be stored back for the signature to reach the releases object.
    it.value() = entry;
    signedPlatforms << it.key();
  }
  sodium_memzero(secret.data(), size_t(secret.size()));
  root.insert("releases", releases);
  // QSaveFile writes to a temporary file and renames it on commit(), so a catalog reading
  // meanwhile gets the old or the new text whole.
  QSaveFile out(releasesFile);
  if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(root).toJson()) < 0 || !out.commit())
    fail(QStringLiteral("cannot write %1").arg(releasesFile));
  return signedPlatforms;
}

// Exit codes: 0 for success or help, 1 when an operation threw, 2 with the usage on stderr for
// other arguments.
int ReleaseSigner::run(const QStringList& arguments) {
  QTextStream out(stdout);
  QTextStream err(stderr);
  const QString usage = QStringLiteral(
      "Usage: halvoren-cloud sign-release --generate-key KEYFILE\n"
      "       halvoren-cloud sign-release --key KEYFILE RELEASES.json\n\n"
      "The first makes a release key (kept offline, mode 0600) and prints its public half, the value\n"
      "of the HALVOREN_UPDATE_KEYS build setting. The second signs every entry of a releases file\n"
      "(platform, version, url and sha256) in place; sign again after every edit of those fields.\n");
  if (arguments == QStringList{"--help"}) {
    out << usage;
    return 0;
  }
  try {
    if (arguments.size() == 2 && arguments[0] == "--generate-key") {
      out << "public key: " << generateKey(arguments[1]) << Qt::endl;
      return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "--key") {
      // signReleases() returns after its commit, so no platform is reported before its signature
      // is in the file.
      for (const QString& platform : signReleases(arguments[2], arguments[1]))
        out << "signed " << platform << "\n";
      return 0;
    }
  } catch (const std::exception& e) {
    err << "halvoren-cloud sign-release: " << e.what() << "\n";
    return 1;
  }
  err << usage;
  return 2;
}

}  // namespace halvoren::cloud
