#pragma once

#include <QByteArray>
#include <QString>

namespace halvoren::cloud {

// argon2id verifiers for account and device passwords (libsodium's crypto_pwhash_str).
class PasswordHasher {
 public:
  PasswordHasher(unsigned long long opsLimit, size_t memKib);

  // Throws std::runtime_error when the hash cannot be computed (out of memory).
  QString hash(const QString& password) const;
  bool verify(const QString& storedHash, const QString& password) const;
  // Spends the same work as a verification, for unknown accounts, so the answer time does
  // not tell whether an e-mail is registered.
  void burn(const QString& password) const;

 private:
  unsigned long long _ops;
  size_t _memBytes;
  QString _decoy;
};

// Opaque bearer tokens: 32 random bytes, base64url. Only their digest is stored.
QString newToken();
QString tokenDigest(const QString& token);
// Random identifiers that reveal nothing about order or count.
QString newId(const char* prefix);
// A nine-digit device code, uniformly random, never starting with 0.
QString newDeviceCode();
// Percent-free printable random text of `bytes` random bytes (hex).
QString randomHex(int bytes);

}  // namespace halvoren::cloud
