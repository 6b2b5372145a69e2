/*
 * Checks two value operations of AgentHostState without a running host: how the device code is
 * grouped for display, and how copyWith derives a new state from an old one. The display cases run
 * through one parameterised test; the copy test builds one filled state and derives two
 * independent copies from it.
 */
#include "services/agent/agent_host_state.h"

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

FileXferEvent event(const QString& kind) {
  FileXferEvent e;
  e.kind = kind;
  return e;
}

struct DisplayCodeCase {
  std::optional<QString> code;
  QString shown;
};

class AgentHostStateDisplayCode : public ::testing::TestWithParam<DisplayCodeCase> {};

TEST_P(AgentHostStateDisplayCode, GroupsOnlyNineCharacters) {
  AgentHostState s;
  s.deviceCode = GetParam().code;
  EXPECT_EQ(s.displayCode(), GetParam().shown);
}

// Grouping depends on length, not on digits: " 23456789" has nine characters counting its leading
// space, so it splits 3+3+3 into " 23 456 789". Eight or ten characters come back unchanged, and a
// missing code gives an empty string.
INSTANTIATE_TEST_SUITE_P(Codes, AgentHostStateDisplayCode,
                         ::testing::Values(DisplayCodeCase{"123456789", "123 456 789"},
                                           DisplayCodeCase{std::nullopt, ""},
                                           DisplayCodeCase{"12345678", "12345678"},
                                           DisplayCodeCase{"1234567890", "1234567890"},
                                           DisplayCodeCase{" 23456789", " 23 456 789"}));

TEST(AgentHostState, CopyWithKeepsWhatIsNotGivenAndFlagsWinOverValues) {
  AgentHostState s;
  EXPECT_EQ(s.status, "未上线");
  EXPECT_EQ(s.shareQuality, "low");
  // Designated initializers must follow the declaration order of the parameter struct, so a
  // reordered field there breaks these calls.
  s = s.copyWith({.deviceCode = "123456789",
                  .online = true,
                  .preferredSourceId = "screen:1:0",
                  .lastFileEvent = event("file_sent"),
                  .xferName = "a.txt",
                  .xferPercent = 40,
                  .xferSpeed = "1 MB/s",
                  .xferReceiving = true,
                  .xferActive = true});
  const AgentHostState kept = s.copyWith({.status = "可被连接"});
  EXPECT_EQ(kept.deviceCode, "123456789");
  EXPECT_TRUE(kept.online);
  EXPECT_EQ(kept.preferredSourceId, "screen:1:0");
  EXPECT_EQ(kept.xferPercent, 40);
  EXPECT_EQ(kept.status, "可被连接");

  // Source, event, name and active flag are given together with their clear flags, which must win.
  // Percent, speed and receiving are not given, so they would carry over from s (40, "1 MB/s",
  // true) if clearXfer did not reset the whole transfer group.
  const AgentHostState cleared = s.copyWith({.preferredSourceId = "screen:0:0",
                                             .lastFileEvent = event("file_saved"),
                                             .xferName = "b.txt",
                                             .xferActive = true,
                                             .clearSourceId = true,
                                             .clearFileEvent = true,
                                             .clearXfer = true});
  EXPECT_FALSE(cleared.preferredSourceId);
  EXPECT_FALSE(cleared.lastFileEvent);
  EXPECT_FALSE(cleared.xferName);
  EXPECT_FALSE(cleared.xferPercent);
  EXPECT_FALSE(cleared.xferSpeed);
  EXPECT_FALSE(cleared.xferReceiving);
  EXPECT_FALSE(cleared.xferActive);
  // Clearing must leave unrelated fields alone.
  EXPECT_EQ(cleared.deviceCode, "123456789");
}

}  // namespace
}  // namespace halvoren::test
