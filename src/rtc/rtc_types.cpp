/*
 * Reads a peer-connection configuration out of a loosely typed QVariantMap and searches the stats
 * maps of a report. fromMap starts from the defaults of RtcConfiguration and overwrites them with
 * what the map holds, while the report lookups are linear scans that return copies in stored
 * order.
 */
#include "rtc/rtc_types.h"

namespace halvoren::rtc {

namespace {
// Accepts one text or a list and drops blank entries: [" stun:a ", ""] gives ["stun:a"]. A missing
// key arrives as an invalid variant and gives an empty list.
QStringList urlList(const QVariant& value) {
  QStringList out;
  if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
    for (const QVariant& v : value.toList()) {
      const QString url = v.toString().trimmed();
      if (!url.isEmpty()) out << url;
    }
  } else if (value.isValid()) {
    const QString url = value.toString().trimmed();
    if (!url.isEmpty()) out << url;
  }
  return out;
}
}  // namespace

RtcConfiguration RtcConfiguration::fromMap(const QVariantMap& map) {
  RtcConfiguration c;
  for (const QVariant& entry : map.value(QStringLiteral("iceServers")).toList()) {
    const QVariantMap m = entry.toMap();
    RtcIceServer server;
    server.urls = urlList(m.value(QStringLiteral("urls")));
    server.username = m.value(QStringLiteral("username")).toString();
    server.credential = m.value(QStringLiteral("credential")).toString();
    c.iceServers << server;
  }
  // A missing key leaves the default in place, but a present one replaces it even when its text is
  // empty.
  auto text = [&](const char* key, QString& field) {
    const QVariant v = map.value(QLatin1String(key));
    if (v.isValid()) field = v.toString();
  };
  text("iceTransportPolicy", c.iceTransportPolicy);
  text("bundlePolicy", c.bundlePolicy);
  text("rtcpMuxPolicy", c.rtcpMuxPolicy);
  text("sdpSemantics", c.sdpSemantics);
  c.builtInStunUrls = urlList(map.value(QStringLiteral("builtInStunUrls")));
  if (map.contains(QStringLiteral("iceCandidatePoolSize")))
    c.iceCandidatePoolSize = map.value(QStringLiteral("iceCandidatePoolSize")).toInt();
  return c;
}

QList<QVariantMap> RtcStatsReport::ofType(const QString& type) const {
  QList<QVariantMap> out;
  for (const QVariantMap& s : stats)
    if (s.value(QStringLiteral("type")).toString() == type) out << s;
  return out;
}

std::optional<QVariantMap> RtcStatsReport::byId(const QString& id) const {
  for (const QVariantMap& s : stats)
    if (s.value(QStringLiteral("id")).toString() == id) return s;
  return std::nullopt;
}

std::optional<QVariantMap> RtcStatsReport::selectedCandidatePair() const {
  for (const QVariantMap& s : ofType(QStringLiteral("candidate-pair")))
    if (s.value(QStringLiteral("selected")).toBool()) return s;
  return std::nullopt;
}

}  // namespace halvoren::rtc
