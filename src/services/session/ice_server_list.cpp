#include "services/session/ice_server_list.h"

#include "core/local_prefs.h"

#include <QVariantMap>

#include <optional>

namespace halvoren {

QStringList defaultStunUrls() {
  return {QStringLiteral("stun:stun.l.google.com:19302"), QStringLiteral("stun:stun1.l.google.com:19302"),
          QStringLiteral("stun:stun2.l.google.com:19302"), QStringLiteral("stun:stun.cloudflare.com:3478")};
}

QStringList builtInStunUrlsFor(LocalPrefs& prefs, const QStringList& builtIn) {
  return prefs.getUsePublicStun() ? builtIn : QStringList{};
}

namespace {

// A missing or null "urls" gives an empty list, and a single text gives a list of one. Blank
// entries may come out of here; appendOnce drops them.
QStringList urlsOf(const QVariantMap& server) {
  QStringList out;
  const auto it = server.constFind(QStringLiteral("urls"));
  if (it == server.constEnd() || !it->isValid() || it->isNull()) return out;
  if (it->typeId() == QMetaType::QVariantList || it->typeId() == QMetaType::QStringList) {
    for (const QVariant& v : it->toList()) out << v.toString().trimmed();
  } else {
    out << it->toString().trimmed();
  }
  return out;
}

void appendOnce(QStringList& list, const QString& url) {
  if (!url.isEmpty() && !list.contains(url)) list << url;
}

// The cloud writes JSON null (or an empty text) where an entry carries no credential; such a
// value is no credential at all and must leave the field open for a later entry's real one.
void takeCredential(std::optional<QString>& field, const QVariantMap& server, const QString& key) {
  if (field) return;
  const QVariant value = server.value(key);
  if (!value.isValid() || value.isNull()) return;
  const QString text = value.toString();
  if (!text.isEmpty()) field = text;
}

}  // namespace

QVariantList preferP2pIceServers(const QVariantList& servers, const QStringList& builtInStun) {
  QStringList stun;
  for (const QString& url : builtInStun) appendOnce(stun, url);
  QStringList turnUdp;
  QStringList turnTcp;
  std::optional<QString> username;
  std::optional<QString> credential;

  for (const QVariant& entry : servers) {
    const QVariantMap server = entry.toMap();
    for (const QString& url : urlsOf(server)) {
      // The scheme test is case-sensitive, and a URL with another scheme is left out of the
      // result.
      if (url.startsWith(QLatin1String("stun:"))) {
        appendOnce(stun, url);
      } else if (url.startsWith(QLatin1String("turn:")) || url.startsWith(QLatin1String("turns:"))) {
        takeCredential(username, server, QStringLiteral("username"));
        takeCredential(credential, server, QStringLiteral("credential"));
        const QString lower = url.toLower();
        if (lower.contains(QLatin1String("transport=tcp"))) {
          appendOnce(turnTcp, url);
        } else if (lower.contains(QLatin1String("transport=udp"))) {
          appendOnce(turnUdp, url);
        } else {
          // The transport is added before the duplicate check, so "turn:host:3478" and
          // "turn:host:3478?transport=udp" end up as one entry. A URL that already has a query,
          // such as "turn:host?a=1", gets "&transport=udp" instead.
          const QString sep = url.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
          appendOnce(turnUdp, url + sep + QStringLiteral("transport=udp"));
        }
      }
    }
  }

  QVariantList out;
  // The STUN map is emitted even when its list is empty; the TURN map needs at least one URL.
  out << QVariantMap{{QStringLiteral("urls"), stun}};
  if (!turnUdp.isEmpty() || !turnTcp.isEmpty()) {
    QVariantMap turn{{QStringLiteral("urls"), turnUdp + turnTcp}};
    if (username) turn.insert(QStringLiteral("username"), *username);
    if (credential) turn.insert(QStringLiteral("credential"), *credential);
    out << turn;
  }
  return out;
}

}  // namespace halvoren
