#include "ui/features/history/history_text.h"

#include "ui/features/history/history_wording.h"

#include <QDateTime>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

QStringList codesOf(const QList<RecentRemote>& list) {
  QStringList out;
  for (const RecentRemote& r : list) out << r.deviceCode();
  return out;
}

TEST(HistoryFilter, MatchesCodeGroupedCodeRemarkAndPasswordInHistoryOrder) {
  // Of these records only the first two contain a 4, and the address has no remark, so the queries
  // below can tell the searched fields apart.
  const QList<RecentRemote> history{
      RecentRemote("123456789", "Pa55word", 1, "Office PC"),
      RecentRemote("987654321", "zzz", 2, "家里主机"),
      RecentRemote("192.168.1.20", "lanpass", 3),
  };
  struct Case {
    const char* query;
    QStringList expected;
  };
  const Case cases[] = {
      {"", {"123456789", "987654321", "192.168.1.20"}},
      {"   ", {"123456789", "987654321", "192.168.1.20"}},
      {"office", {"123456789"}},        // remark in another case
      {"  OFFICE pc ", {"123456789"}},  // trimmed, case-insensitive
      {"123 4", {"123456789"}},         // through the grouped form
      {"1234", {"123456789"}},          // through the raw code
      {"pa55", {"123456789"}},          // password, case-insensitive
      {"主机", {"987654321"}},
      {"192.168", {"192.168.1.20"}},
      {"4", {"123456789", "987654321"}},  // every match, order kept
      {"nothing", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codesOf(filterHistory(history, QString::fromUtf8(c.query))), c.expected) << c.query;
}

TEST(HistoryTimeText, UnknownBelowOneElseLocalMinutes) {
  EXPECT_EQ(historyTimeText(0), HistoryWording::unknownTime());
  EXPECT_EQ(historyTimeText(-5), HistoryWording::unknownTime());
  // Built in local time, so the expected text holds in any time zone. The 59 seconds are cut off,
  // not rounded up to 09:06.
  const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 59));
  EXPECT_EQ(historyTimeText(t.toMSecsSinceEpoch()), "2024-03-07 09:05");
  EXPECT_EQ(screenshotTimeText(t.toMSecsSinceEpoch()), "2024-03-07 09:05");
  const QDateTime late(QDate(2031, 11, 28), QTime(17, 42));
  EXPECT_EQ(historyTimeText(late.toMSecsSinceEpoch()), "2031-11-28 17:42");
  // Before the epoch counts as never recorded.
  EXPECT_EQ(historyTimeText(QDateTime(QDate(1969, 12, 31), QTime(0, 0)).toMSecsSinceEpoch()),
            HistoryWording::unknownTime());
}

// Spaces are dropped before counting: the second input still has nine digits and is regrouped,
// while eight digits or a dotted address come back unchanged.
TEST(HistoryTimeText, GroupedCodeForCopy) {
  EXPECT_EQ(groupedCode("123456789"), "123 456 789");
  EXPECT_EQ(groupedCode(" 123 45 6789 "), "123 456 789");
  EXPECT_EQ(groupedCode("12345678"), "12345678");
  EXPECT_EQ(groupedCode("10.0.0.2"), "10.0.0.2");
}

TEST(ScreenshotRecords, NewestFirstWhateverTheStoredOrder) {
  const auto rec = [](const char* path, qint64 time) { return QJsonObject{{"path", path}, {"time", time}}; };
  // b and d share time 300 and must keep their stored order, so the sort has to be stable. e has
  // no time and goes last, after 100.
  const QList<QJsonObject> sorted = screenshotsNewestFirst(
      {rec("a", 100), rec("b", 300), rec("c", 200), rec("d", 300), QJsonObject{{"path", "e"}}});
  QStringList paths;
  for (const QJsonObject& r : sorted) paths << screenshotPath(r);
  EXPECT_EQ(paths, (QStringList{"b", "d", "c", "a", "e"}));
}

}  // namespace
}  // namespace halvoren::test
