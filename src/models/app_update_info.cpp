#include "models/app_update_info.h"

#include "models/json_text.h"

#include <QList>
#include <QRegularExpression>

namespace halvoren {

namespace {

// Empty text yields the single piece 0, since split returns one empty string.
QList<qint64> versionPieces(QString text) {
  if (text.startsWith(QLatin1Char('v')) || text.startsWith(QLatin1Char('V'))) text.remove(0, 1);
  static const QRegularExpression separators(QStringLiteral("[.+-]"));
  QList<qint64> pieces;
  for (const QString& piece : text.split(separators)) {
    bool ok = false;
    const qint64 n = piece.trimmed().toLongLong(&ok);
    pieces.append(ok ? n : 0);
  }
  return pieces;
}

}  // namespace

int compareSemver(const QString& a, const QString& b) {
  const QList<qint64> pa = versionPieces(a);
  const QList<qint64> pb = versionPieces(b);
  // Padding to the longer list makes "1.2" equal "1.2.0"; numeric comparison puts "v1.10" above
  // "1.9.3", because 10 exceeds 9 at the second piece.
  const qsizetype n = std::max(pa.size(), pb.size());
  for (qsizetype i = 0; i < n; ++i) {
    const qint64 x = i < pa.size() ? pa[i] : 0;
    const qint64 y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

AppUpdateInfo AppUpdateInfo::fromJson(const QJsonObject& reply) {
  AppUpdateInfo info;
  info.updateAvailable = reply.value(QStringLiteral("update_available")) == QJsonValue(true);
  info.latest = jsonTextOr(reply.value(QStringLiteral("latest")));
  info.current = jsonText(reply.value(QStringLiteral("current")));
  info.url = jsonTextOr(reply.value(QStringLiteral("url")));
  info.notes = jsonTextOr(reply.value(QStringLiteral("notes")));
  info.force = reply.value(QStringLiteral("force")) == QJsonValue(true);
  if (auto sha = jsonText(reply.value(QStringLiteral("sha256")))) {
    const QString trimmed = sha->trimmed();
    if (!trimmed.isEmpty()) info.sha256 = trimmed.toLower();
  }
  info.minSupported = jsonText(reply.value(QStringLiteral("min_supported")));
  info.signature = jsonText(reply.value(QStringLiteral("signature")));
  return info;
}

bool AppUpdateInfo::isForced(const QString& appVersion) const {
  if (force) return true;
  const QString minimum = minSupported.value_or(QString()).trimmed();
  const QString running = current.value_or(appVersion).trimmed();
  // Blank texts are ruled out first because compareSemver would read them as version 0.
  return !minimum.isEmpty() && !running.isEmpty() && compareSemver(running, minimum) < 0;
}

}  // namespace halvoren
