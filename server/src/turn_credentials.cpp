/*
 * Derives short-lived TURN logins from a shared secret and puts them into the ICE server list,
 * without storing anything.
 */
#include "turn_credentials.h"

#include <QJsonObject>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace halvoren::cloud {

TurnCredential makeTurnCredential(const QString& secret, const QString& accountId,
                                  qint64 expiresAtEpochSeconds) {
  TurnCredential c;
  // Expiry 1700000000 and account a1 give "1700000000:a1"; the MAC covers exactly this text, so
  // changing either part invalidates the credential.
  c.username = QStringLiteral("%1:%2").arg(expiresAtEpochSeconds).arg(accountId);
  const QByteArray key = secret.toUtf8();
  const QByteArray data = c.username.toUtf8();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  HMAC(EVP_sha1(), key.constData(), key.size(), reinterpret_cast<const unsigned char*>(data.constData()),
       static_cast<size_t>(data.size()), mac, &macLen);
  // SHA-1 fills 20 bytes of the larger buffer, which become 28 Base64 characters; macLen keeps the
  // rest out.
  c.credential = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(mac), static_cast<int>(macLen)).toBase64());
  return c;
}

QJsonArray buildIceServers(const QStringList& stunUrls, const QStringList& turnUrls, const QString& secret,
                           const QString& accountId, qint64 nowEpochSeconds, int ttlSeconds) {
  QJsonArray servers;
  if (!stunUrls.isEmpty()) servers.append(QJsonObject{{"urls", QJsonArray::fromStringList(stunUrls)}});
  // TURN URLs without a secret are left out, so the array can end up empty.
  if (!turnUrls.isEmpty() && !secret.isEmpty()) {
    const TurnCredential c = makeTurnCredential(secret, accountId, nowEpochSeconds + ttlSeconds);
    servers.append(QJsonObject{{"urls", QJsonArray::fromStringList(turnUrls)},
                               {"username", c.username},
                               {"credential", c.credential}});
  }
  return servers;
}

}  // namespace halvoren::cloud
