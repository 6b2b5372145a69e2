#include "ui/features/history/history_text.h"

#include "ui/features/history/history_wording.h"

#include <QDateTime>

#include <algorithm>

namespace halvoren {

QList<RecentRemote> filterHistory(const QList<RecentRemote>& history, const QString& query) {
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return history;
  QList<RecentRemote> shown;
  for (const RecentRemote& r : history) {
    if (r.deviceCode().contains(q) || r.displayCode().toLower().contains(q) ||
        r.remark().toLower().contains(q) || r.password().toLower().contains(q))
      shown.append(r);
  }
  return shown;
}

namespace {
QString two(int n) {
  return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}
}  // namespace

QString historyTimeText(qint64 lastUsedAtMs) {
  // Zero and negative values count as no time at all, so the epoch is not shown as a real date.
  if (lastUsedAtMs < 1) return HistoryWording::unknownTime();
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(lastUsedAtMs);
  return QStringLiteral("%1-%2-%3 %4:%5")
      .arg(QStringLiteral("%1").arg(t.date().year(), 4, 10, QLatin1Char('0')), two(t.date().month()),
           two(t.date().day()), two(t.time().hour()), two(t.time().minute()));
}

QString screenshotTimeText(qint64 timeMs) {
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(timeMs);
  return QStringLiteral("%1-%2-%3 %4:%5")
      .arg(QString::number(t.date().year()), two(t.date().month()), two(t.date().day()), two(t.time().hour()),
           two(t.time().minute()));
}

QString groupedCode(const QString& deviceCode) {
  return RecentRemote::displayCodeOf(deviceCode);
}

qint64 screenshotTime(const QJsonObject& record) {
  const QJsonValue v = record.value(QStringLiteral("time"));
  // A value of another type, such as a string, gives 0 and so sorts behind every positive time.
  return v.isDouble() ? static_cast<qint64>(v.toDouble()) : 0;
}

QString screenshotPath(const QJsonObject& record) {
  return record.value(QStringLiteral("path")).toString();
}

QList<QJsonObject> screenshotsNewestFirst(QList<QJsonObject> records) {
  // The comparison must be strict: with >= equal times would no longer count as equivalent, which
  // std::stable_sort requires. The list was taken by value, so the caller's order is untouched.
  std::stable_sort(records.begin(), records.end(), [](const QJsonObject& a, const QJsonObject& b) {
    return screenshotTime(a) > screenshotTime(b);
  });
  return records;
}

}  // namespace halvoren
