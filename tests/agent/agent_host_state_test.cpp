#include "services/host/agent_host_state.h"

#include "services/host/agent_host.h"
#include "services/session/session_status.h"
#include "wording/session_labels.h"

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

FileXferEvent event(FileXferKind kind) {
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
  EXPECT_EQ(s.status.line, AgentHostLine::notOnline);
  EXPECT_EQ(s.shareQuality, "low");
  s = s.copyWith({.deviceCode = "123456789",
                  .online = true,
                  .preferredSourceId = "screen:1:0",
                  .lastFileEvent = event(FileXferKind::sent),
                  .xferName = "a.txt",
                  .xferPercent = 40,
                  .xferSpeed = "1 MB/s",
                  .xferReceiving = true,
                  .xferActive = true});
  const AgentHostState kept = s.copyWith({.status = AgentHostStatus::of(AgentHostLine::reachable)});
  EXPECT_EQ(kept.deviceCode, "123456789");
  EXPECT_TRUE(kept.online);
  EXPECT_EQ(kept.preferredSourceId, "screen:1:0");
  EXPECT_EQ(kept.xferPercent, 40);
  EXPECT_EQ(kept.status.line, AgentHostLine::reachable);

  const AgentHostState cleared = s.copyWith({.preferredSourceId = "screen:0:0",
                                             .lastFileEvent = event(FileXferKind::saved),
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
  EXPECT_EQ(cleared.deviceCode, "123456789");
}

// Each status of the running session: whether it ends the session, the host's phase after it,
// and that the status line never shows the raw code.
TEST(AgentHostPhases, SessionStatusTable) {
  using P = AgentHostPhase;
  struct Row {
    SessionStatus status;
    bool ends;
    P phase;
    bool linked;
  } rows[] = {
      {SessionStatus::iceState("new"), false, P::inSession, false},
      {SessionStatus::iceState("checking"), false, P::inSession, false},
      {SessionStatus::iceState("connected"), false, P::inSession, true},
      {SessionStatus::iceState("completed"), false, P::inSession, true},
      {SessionStatus::iceState("disconnected"), false, P::sessionInterrupted, false},
      {SessionStatus::iceState("failed"), true, P::inSession, false},
      {SessionStatus::iceState("closed"), true, P::inSession, false},
      {{status_code::remoteTrack, {}}, false, P::inSession, false},
      {{status_code::screenSharing, {}}, false, P::inSession, false},
      {{status_code::screenCaptureDenied, {}}, false, P::inSession, false},
      {{status_code::sourceSwitched, {}}, false, P::inSession, false},
      {{status_code::sourceSwitchFailed, {}}, false, P::inSession, false},
      {{status_code::qualityAdapt, "high"}, false, P::inSession, false},
      {{status_code::videoStalled, {}}, false, P::inSession, false},
      {{status_code::videoRecover, {}}, false, P::inSession, false},
      {{status_code::videoRecoverHard, {}}, false, P::inSession, false},
      {{status_code::videoRecoverFailed, {}}, false, P::inSession, false},
      {{status_code::signalOfferIgnored, "bad sdp"}, false, P::inSession, false},
      {{status_code::signalAnswerIgnored, "bad sdp"}, false, P::inSession, false},
  };
  for (const Row& row : rows) {
    const std::string name = row.status.text().toStdString();
    const AgentHost::SessionReaction reaction = AgentHost::reactionTo(row.status);
    EXPECT_EQ(reaction.ends, row.ends) << name;
    EXPECT_EQ(reaction.ends, row.status.endsSession()) << name;
    if (row.ends) continue;
    EXPECT_EQ(reaction.phase, row.phase) << name;
    EXPECT_EQ(reaction.linked, row.linked) << name;
    const QString line = SessionLabels::agentStatus(row.status.text());
    EXPECT_FALSE(line.contains(row.status.code)) << name;
    EXPECT_FALSE(line.contains(QLatin1Char('_'))) << name;
  }
}

// The pill's colour follows the phase, not the words of the status line.
TEST(AgentHostPhases, ToneTable) {
  using P = AgentHostPhase;
  const std::pair<P, StatusTone> rows[] = {
      {P::idle, StatusTone::idle},
      {P::starting, StatusTone::idle},
      {P::waitingForKeyring, StatusTone::idle},
      {P::reachable, StatusTone::ok},
      {P::accepting, StatusTone::ok},
      {P::waitingForViewer, StatusTone::ok},
      {P::inSession, StatusTone::ok},
      {P::sessionInterrupted, StatusTone::alert},
      {P::reconnecting, StatusTone::alert},
      {P::offline, StatusTone::alert},
      {P::startFailed, StatusTone::alert},
  };
  for (const auto& [phase, tone] : rows) {
    AgentHostState state;
    state.phase = phase;
    EXPECT_EQ(state.tone(), tone) << int(phase);
    // Whatever the line says.
    state.status = AgentHostStatus::of(AgentHostLine::startFailed);
    EXPECT_EQ(state.tone(), tone) << int(phase);
  }
}

}  // namespace
}  // namespace halvoren::test
