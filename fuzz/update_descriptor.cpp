// The update descriptor as the cloud (or anyone on the path to it) may send it, with the
// release signature the application checks before it fetches an installer. Beyond not
// crashing: a signature passes only when it is the very one the signing key makes for the
// entry as read (Ed25519 signatures are deterministic and verified strictly), so no input may
// pass with anything else, and the key's own signature must always pass.
#include "fuzz_app.h"

#include "models/app_update_info.h"
#include "models/release_signature.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

HALVOREN_FUZZ_APP()

namespace halvoren::fuzz {
namespace {

struct SigningKey {
  SigningKey() {
    const QByteArray seed(32, char(0x2a));
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(seed.constData()), 32));
    QByteArray raw(32, '\0');
    size_t length = 32;
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    publicKeys = {raw};
  }
  QString sign(const QByteArray& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t length = 64;
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
    return QString::fromLatin1(signature.toBase64());
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  QList<QByteArray> publicKeys;
};

}  // namespace
}  // namespace halvoren::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvoren;
  static const fuzz::SigningKey signer;
  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  // Keys as a build setting could spell them: never more than what decodes to a key.
  for (const QByteArray& key : parseReleaseKeys(QString::fromLatin1(input))) {
    if (key.size() != 32) std::abort();
  }
  const QJsonObject reply = QJsonDocument::fromJson(input).object();
  const AppUpdateInfo info = AppUpdateInfo::fromJson(reply);
  const QString platform = reply.value(QStringLiteral("platform")).toString(QStringLiteral("linux"));
  const QByteArray message =
      releaseSigningMessage(platform, info.latest, info.url, info.sha256.value_or(QString()));
  const QString sent = info.signature.value_or(QString());
  const bool passes = releaseSignatureValid(message, sent, signer.publicKeys);
  if (message.isEmpty()) {
    if (passes) std::abort();
    return 0;
  }
  const QString genuine = signer.sign(message);
  if (!releaseSignatureValid(message, genuine, signer.publicKeys)) std::abort();
  if (passes &&
      QByteArray::fromBase64(sent.trimmed().toLatin1()) != QByteArray::fromBase64(genuine.toLatin1()))
    std::abort();
  return 0;
}
