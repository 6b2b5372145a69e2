#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

namespace halvoren::cloud {

struct TurnCredential {
  QString username;    // "<expiry unix seconds>:<account id>"
  QString credential;  // base64(HMAC-SHA1(secret, username))
};

// Time-limited TURN credentials in the shared-secret REST form, which a TURN server run with
// `use-auth-secret` and the same `static-auth-secret` checks on its own.
TurnCredential makeTurnCredential(const QString& secret, const QString& accountId,
                                  qint64 expiresAtEpochSeconds);

// The ICE server list handed to clients: one entry with the STUN URLs, and one with the TURN
// URLs and fresh credentials when a secret is configured.
QJsonArray buildIceServers(const QStringList& stunUrls, const QStringList& turnUrls, const QString& secret,
                           const QString& accountId, qint64 nowEpochSeconds, int ttlSeconds);

}  // namespace halvoren::cloud
