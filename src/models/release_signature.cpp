#include "models/release_signature.h"

#include "update_keys.h"

#include <openssl/evp.h>

#include <memory>

namespace halvoren {

namespace {

constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool verifyOne(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey) {
  if (publicKey.size() != kPublicKeyBytes) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
      kPublicKeyBytes));
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                          size_t(signature.size()),
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          size_t(message.size())) == 1;
}

}  // namespace

QByteArray releaseSigningMessage(const QString& platform, const QString& version, const QString& url,
                                 const QString& sha256) {
  const QString digest = sha256.trimmed().toLower();
  for (const QString* field : {&platform, &version, &url, &digest}) {
    if (field->contains(QLatin1Char('\n')) || field->contains(QChar(0))) return {};
  }
  return "halvoren-release-1\nplatform=" + platform.toUtf8() + "\nversion=" + version.toUtf8() +
         "\nurl=" + url.toUtf8() + "\nsha256=" + digest.toUtf8() + "\n";
}

bool releaseSignatureValid(const QByteArray& message, const QString& signatureBase64,
                           const QList<QByteArray>& publicKeys) {
  if (message.isEmpty()) return false;
  const auto decoded = QByteArray::fromBase64Encoding(signatureBase64.trimmed().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != kSignatureBytes) return false;
  for (const QByteArray& key : publicKeys) {
    if (verifyOne(message, decoded.decoded, key)) return true;
  }
  return false;
}

QList<QByteArray> parseReleaseKeys(const QString& text) {
  QList<QByteArray> keys;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const auto decoded =
        QByteArray::fromBase64Encoding(part.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && decoded.decoded.size() == kPublicKeyBytes) keys.append(decoded.decoded);
  }
  return keys;
}

QList<QByteArray> builtInReleaseKeys() {
  return parseReleaseKeys(QStringLiteral(HALVOREN_UPDATE_KEYS));
}

}  // namespace halvoren
