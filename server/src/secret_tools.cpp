/*
 * Hashes and checks passwords, and makes random tokens, ids and device codes as well as token
 * digests. The work rests on libsodium, which ensureSodium() must start first; PasswordHasher does
 * that in its constructor, so hash() and verify() do not repeat it.
 */
#include "secret_tools.h"

#include "argon2_verify.h"

#include <sodium.h>

#include <algorithm>

#include <stdexcept>

namespace halvoren::cloud {

namespace {

void ensureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium failed to initialise");
}

}  // namespace

// Limits below libsodium's minimum are raised to it: memKib 4 is 4096 bytes and becomes 8192. The
// decoy comes last because hash() needs both limits.
PasswordHasher::PasswordHasher(unsigned long long opsLimit, size_t memKib)
    : _ops(std::max<unsigned long long>(opsLimit, crypto_pwhash_OPSLIMIT_MIN)),
      _memBytes(std::max<size_t>(memKib * 1024, crypto_pwhash_MEMLIMIT_MIN)) {
  ensureSodium();
  _decoy = hash(randomHex(16));
}

// The result carries its own salt and limits, so hashes made under other settings still verify.
QString PasswordHasher::hash(const QString& password) const {
  const QByteArray utf8 = password.toUtf8();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()), _ops,
                        _memBytes) != 0) {
    throw std::runtime_error("password hashing failed");
  }
  return QString::fromLatin1(out);
}

bool PasswordHasher::verify(const QString& storedHash, const QString& password) const {
  const QByteArray stored = storedHash.toLatin1();
  const QByteArray utf8 = password.toUtf8();
  // crypto_pwhash_STRBYTES counts the closing NUL, so a stored hash must be shorter than that.
  if (stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES) return false;
  // No value here means no verdict, and libsodium decides instead.
  if (const std::optional<bool> verified = verifyArgon2id(stored, utf8)) return *verified;
  return crypto_pwhash_str_verify(stored.constData(), utf8.constData(),
                                  static_cast<unsigned long long>(utf8.size())) == 0;
}

void PasswordHasher::burn(const QString& password) const {
  (void)verify(_decoy, password);
}

QString randomHex(int bytes) {
  ensureSodium();
  QByteArray raw(bytes, Qt::Uninitialized);
  randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
  return QString::fromLatin1(raw.toHex());
}

QString newToken() {
  ensureSodium();
  QByteArray raw(32, Qt::Uninitialized);
  randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
  return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// No key or salt goes in, so a token gives the same 64 hex characters each time and can be found
// by them.
QString tokenDigest(const QString& token) {
  ensureSodium();
  // A fast hash is enough: tokens carry 256 random bits, so there is nothing to brute-force.
  const QByteArray utf8 = token.toUtf8();
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(utf8.constData()),
                     static_cast<unsigned long long>(utf8.size()), nullptr, 0);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex());
}

QString newId(const char* prefix) {
  return QString::fromLatin1(prefix) + randomHex(12);
}

QString newDeviceCode() {
  ensureSodium();
  // The draw is 0 to 899,999,999, so codes run from 100,000,000 to 999,999,999; uniqueness is not
  // checked here.
  const uint32_t n = 100'000'000u + randombytes_uniform(900'000'000u);
  return QString::number(n);
}

}  // namespace halvoren::cloud
