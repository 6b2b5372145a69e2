/*
 * Checks three input rules against expected values: which screen a source id means, how many lines
 * a wheel delta makes, and which global point a normalized position gives. The tests share no
 * state and need no display server.
 */
#include "platform/pointer_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace halvoren::pointer_rules {
namespace {

TEST(PointerRules, ScreenSourceIdsParse) {
  struct Row {
    std::optional<QString> id;
    std::optional<int> expected;
  };
  // The whole string must fit: a leading space or a third number part gives no result, and so does
  // a number too big for int.
  const Row rows[] = {
      {std::nullopt, std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("7"), 7},
      {QStringLiteral("-1"), -1},  // parses, and is then no valid index
      {QStringLiteral("screen:1:0"), 1},
      {QStringLiteral("Screen:12"), 12},
      {QStringLiteral("screen:1:0:0"), std::nullopt},
      {QStringLiteral("screen:"), std::nullopt},
      {QStringLiteral("window:1:0"), std::nullopt},
      {QStringLiteral(" 3"), std::nullopt},
      {QStringLiteral("99999999999"), std::nullopt},
      {QStringLiteral("screen:99999999999:0"), std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id.value_or(QStringLiteral("<absent>")).toStdString());
    EXPECT_EQ(parseScreenSourceId(r.id), r.expected);
  }
}

TEST(PointerRules, WheelLinesRoundHalvesAwayFromZeroAndNeverVanish) {
  // The rows fit 120 per line: 180 is 1.5 and becomes 2, 59 would round to 0 but is raised to 1,
  // and 2460 is 20.5 but stops at 20.
  const std::pair<int, int> rows[] = {{0, 0},     {1, 1},        {-1, -1},      {59, 1},    {60, 1},
                                      {-60, -1},  {179, 1},      {180, 2},      {-180, -2}, {2399, 20},
                                      {2460, 20}, {INT_MAX, 20}, {INT_MIN, -20}};
  for (auto [delta, lines] : rows) EXPECT_EQ(wheelLines(delta), lines) << delta;
}

TEST(PointerRules, NormalizedPositionsClampAndFallBack) {
  const DisplayRect d{1920, 0, 1440, 900};
  // 1.4 clamps to 1, so x is 1920 + 1440 = 3360, one past the last column.
  auto p = toGlobal(1.4, -0.2, d);
  EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(3360.0, 0.0));
  p = toGlobal(std::nan(""), 2, d);
  EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(1920.0, 900.0)) << "NaN is treated as 0";
  p = toGlobal(0.5, 0.5, DisplayRect{100, 100, 0, 900});
  EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(720.0, 450.0)) << "an empty display falls back";
  EXPECT_EQ(p.area, (DisplayRect{0, 0, 1440, 900}));
}

}  // namespace
}  // namespace halvoren::pointer_rules
