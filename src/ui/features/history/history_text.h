#pragma once

#include "models/recent_remote.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace halvoren {

// The entries a search shows, in history order. The query is trimmed and compared in lower case
// against the raw code, the grouped code, the remark and the password, so "123 4" finds
// 123456789 through its grouped form.
QList<RecentRemote> filterHistory(const QList<RecentRemote>& history, const QString& query);

// A row's time: local "yyyy-MM-dd HH:mm", or the unknown-time wording for a value below 1.
QString historyTimeText(qint64 lastUsedAtMs);

// A screenshot tile's time: local year-month-day hour:minute with the year as it is.
QString screenshotTimeText(qint64 timeMs);

// The code as the history copies it: white space removed, then 3-3-3 when it has nine characters.
QString groupedCode(const QString& deviceCode);

// A screenshot record's "time" in milliseconds (0 when it is missing or not a number).
qint64 screenshotTime(const QJsonObject& record);
QString screenshotPath(const QJsonObject& record);

// The records newest first; records of the same time keep their stored order.
QList<QJsonObject> screenshotsNewestFirst(QList<QJsonObject> records);

}  // namespace halvoren
