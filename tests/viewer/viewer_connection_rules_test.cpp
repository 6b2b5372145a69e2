// Pure rules of the viewer connection: which path a code takes, and the statistics line.
#include "services/viewer/viewer_connection.h"

#include <gtest/gtest.h>

namespace halvoren {
namespace {

TEST(ViewerConnectionRules, LanPathOnlyForDottedAddresses) {
  const std::vector<std::pair<std::optional<QString>, bool>> rows = {
      {QStringLiteral("192.168.1.20"), true},
      {QStringLiteral("10.0.0.1"), true},
      {QStringLiteral("192.168.1"), false},
      {QStringLiteral("123456789"), false},
      {QStringLiteral(" 192.168.1.20"), false},
      {QStringLiteral("192.168.1.20.5"), false},
      {QStringLiteral("a.b.c.d"), false},
      {QString(), false},
      {std::nullopt, false},
  };
  for (const auto& [code, lan] : rows)
    EXPECT_EQ(ViewerConnection::isLanAddress(code), lan) << code.value_or("<none>").toStdString();
}

TEST(ViewerConnectionRules, StatisticsLine) {
  struct Row {
    MediaLinkStats stats;
    QString label;
  };
  const Row rows[] = {
      {{12, 29.6, 15.0, 1920, 1080}, "12 ms · 30 fps · 1920×1080"},
      {{std::nullopt, std::nullopt, 24.4, 0, 1080}, "24 fps"},
      {{40, std::nullopt, std::nullopt, 800, 600}, "40 ms · 800×600"},
      {{}, ""},
  };
  for (const Row& row : rows) EXPECT_EQ(mediaLinkStatsLabel(row.stats), row.label) << row.label.toStdString();
}

}  // namespace
}  // namespace halvoren
