// Pure rules of the viewer connection: which path a code takes, and the statistics line.
#include "services/viewer/viewer_connection.h"

#include "services/session/session_status.h"
#include "wording/viewer_wording.h"

#include <gtest/gtest.h>

namespace halvoren {
namespace {

TEST(ViewerConnectionRules, LanPathOnlyForDottedAddresses) {
  // The optional matters here: a null string and no value at all are separate inputs, and both
  // must give false.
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
  // The placeholder only labels a failure, so a missing code can be told from an empty one.
  for (const auto& [code, lan] : rows)
    EXPECT_EQ(ViewerConnection::isLanAddress(code), lan) << code.value_or("<none>").toStdString();
}

// The line joins only the parts that have a value, so a missing one leaves no stray separator, and
// no values at all give an empty string.
TEST(ViewerConnectionRules, StatisticsLine) {
  struct Row {
    MediaLinkStats stats;
    QString label;
  };
  // The stats are filled by position, so reordering their fields changes what these rows mean.
  // Rates are rounded: 29.6 reads 30 and 24.4 reads 24. The first row has both rates and shows
  // 29.6, not 15.0; the second falls back to 24.4 because the earlier one is absent. Its width of
  // 0 drops the whole size, even with a height of 1080.
  const Row rows[] = {
      {{12, 29.6, 15.0, 1920, 1080}, "12 ms · 30 fps · 1920×1080"},
      {{std::nullopt, std::nullopt, 24.4, 0, 1080}, "24 fps"},
      {{40, std::nullopt, std::nullopt, 800, 600}, "40 ms · 800×600"},
      {{}, ""},
  };
  for (const Row& row : rows) EXPECT_EQ(mediaLinkStatsLabel(row.stats), row.label) << row.label.toStdString();
}

// What each status of the peer session does to a tab: only an ICE state that means the link is
// gone ends it; a failed recovery or a failed screen switch never does.
TEST(ViewerConnectionRules, StatusEffectTable) {
  using Effect = ViewerConnection::StatusEffect;
  // An ICE state of disconnected counts as progress because the link can still come back from it,
  // unlike failed and closed.
  struct Row {
    SessionStatus status;
    Effect effect;
  } rows[] = {
      {SessionStatus::iceState("new"), Effect::progress},
      {SessionStatus::iceState("checking"), Effect::progress},
      {SessionStatus::iceState("connected"), Effect::progress},
      {SessionStatus::iceState("completed"), Effect::progress},
      {SessionStatus::iceState("disconnected"), Effect::progress},
      {SessionStatus::iceState("failed"), Effect::ends},
      {SessionStatus::iceState("closed"), Effect::ends},
      {{status_code::remoteTrack, {}}, Effect::progress},
      {{status_code::screenSharing, {}}, Effect::progress},
      {{status_code::screenCaptureDenied, {}}, Effect::progress},
      {{status_code::videoStalled, {}}, Effect::notice},
      {{status_code::videoRecover, {}}, Effect::notice},
      {{status_code::videoRecoverHard, {}}, Effect::notice},
      {{status_code::videoRecoverFailed, {}}, Effect::notice},
      {{status_code::sourceSwitched, {}}, Effect::none},
      {{status_code::sourceSwitchFailed, {}}, Effect::none},
      {{status_code::qualityAdapt, "mid"}, Effect::none},
      {{status_code::signalOfferIgnored, "bad sdp"}, Effect::none},
      {{status_code::signalAnswerIgnored, "bad sdp"}, Effect::none},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ViewerConnection::effectOf(row.status), row.effect) << row.status.text().toStdString();
    // Two separate calls judge the same status, and they must agree both ways: a notice or no
    // effect must also leave the session running.
    EXPECT_EQ(row.status.endsSession(), row.effect == Effect::ends) << row.status.text().toStdString();
  }
}

// Which phases are over, and which a (repeated) session.accepted may still move on: a connected
// tab never goes back to negotiating.
TEST(ViewerConnectionRules, PhaseTable) {
  // The two flags are never both true, while negotiating and connected have neither: they are
  // still live, but a repeated accept leaves them alone.
  struct Row {
    ViewerPhase phase;
    bool over;
    bool movedByAccepted;
  } rows[] = {
      {ViewerPhase::connecting, false, true},   {ViewerPhase::reaching, false, true},
      {ViewerPhase::reconnecting, false, true}, {ViewerPhase::negotiating, false, false},
      {ViewerPhase::connected, false, false},   {ViewerPhase::startFailed, true, false},
      {ViewerPhase::rejected, true, false},     {ViewerPhase::linkFailed, true, false},
      {ViewerPhase::ended, true, false},        {ViewerPhase::networkLost, true, false},
  };
  // A set drops duplicates, so two phases sharing one text would leave nine entries against ten
  // rows.
  QSet<QString> texts;
  for (const Row& row : rows) {
    const QString text = ViewerWording::phase(row.phase);
    EXPECT_EQ(isOver(row.phase), row.over) << text.toStdString();
    EXPECT_EQ(acceptsAccepted(row.phase), row.movedByAccepted) << text.toStdString();
    // Checked separately, since a single empty text would still count as distinct in the set.
    EXPECT_FALSE(text.isEmpty());
    texts.insert(text);
  }
  // Each phase reads differently on the screen.
  EXPECT_EQ(texts.size(), int(std::size(rows)));
}

// Attempts count from zero and the wait doubles from 1000: attempt 3 gives 8000 and attempt 4
// gives 16000. Attempt 5 would double to 32000 but stays at 16000, as does the one after it.
TEST(ViewerConnectionRules, TabsReconnectByThemselvesWithTheHostsBackOff) {
  const std::vector<int> expected = {1000, 2000, 4000, 8000, 16000, 16000, 16000};
  for (size_t attempt = 0; attempt < expected.size(); ++attempt)
    EXPECT_EQ(ViewerConnection::autoRetryDelay(int(attempt)).count(), expected[attempt]) << attempt;
}

}  // namespace
}  // namespace halvoren
