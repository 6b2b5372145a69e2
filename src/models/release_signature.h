#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace halvoren {

// Release entries are signed offline with an Ed25519 key; the application carries the public
// keys it trusts (built in, see HALVOREN_UPDATE_KEYS) and installs only what one of them
// signed. The signature covers what decides the code that runs: the platform, the version, the
// download URL and the installer's SHA-256.

// The exact bytes signed for one entry; empty when a field could make two entries read alike
// (a line break or a NUL in it). `sha256` is trimmed and lower-cased first, as readers do.
QByteArray releaseSigningMessage(const QString& platform, const QString& version, const QString& url,
                                 const QString& sha256);

// True when `signatureBase64` is a valid signature of `message` under one of `publicKeys`
// (raw 32-byte Ed25519 keys). Never true for an empty message.
bool releaseSignatureValid(const QByteArray& message, const QString& signatureBase64,
                           const QList<QByteArray>& publicKeys);

// A comma-separated list of base64 public keys as raw keys; entries that are not a 32-byte key
// are left out.
QList<QByteArray> parseReleaseKeys(const QString& text);

// The keys this build was configured with; none for a build that checks no signatures.
QList<QByteArray> builtInReleaseKeys();

}  // namespace halvoren
