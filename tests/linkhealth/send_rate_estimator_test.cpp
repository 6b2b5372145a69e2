// The send-rate estimator against scripted receiver-report sequences on a manual clock: each
// phase repeats one condition of the path (round trip, loss, how much the sender sends) for a
// number of half-second readings.
#include "services/session/send_rate_estimator.h"
#include "core/async/manual_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace halvoren::test {
namespace {

struct Phase {
  int readings;  // half a second apart
  double rttMs;
  double lossPct;  // of the packets sent in the phase
  int sendKbps;    // what the sender puts on the wire; 0: what the estimate allows
};

struct Row {
  const char* name;
  int ceilingKbps;
  std::vector<Phase> phases;
  int minKbps, maxKbps;  // where the estimate ends
  bool sustainedLoss;
};

// Feeds an estimator the readings of scripted phases, keeping the counters cumulative across
// calls as the statistics are.
class Player {
 public:
  explicit Player(int ceilingBps) : estimator(clock, ceilingBps) {}
  // Plays the phases; the estimate after the last reading.
  int play(const std::vector<Phase>& phases) {
    for (const Phase& p : phases)
      for (int i = 0; i < p.readings; ++i) {
        clock.advance(Ms(500));
        const double kbps = p.sendKbps > 0 ? p.sendKbps : estimator.targetBps() / 1000.0;
        const qint64 bytes = qint64(kbps * 1000 / 8 / 2);
        const qint64 packets = std::max<qint64>(1, bytes / 1200);
        *_total.bytesSent += bytes;
        *_total.packetsSent += packets;
        *_total.packetsLost += qint64(std::lround(packets * p.lossPct / 100));
        _total.rttMs = p.rttMs;
        estimator.update(_total);
      }
    return estimator.targetBps();
  }

  ManualClock clock;
  SendRateEstimator estimator;

 private:
  RateFeedback _total{0, 0, 0, std::nullopt};
};

TEST(SendRateEstimator, FeedbackSequences) {
  const Row rows[] = {
      {"clean link at the ceiling stays there", 5000, {{20, 60, 0, 0}}, 5000, 5000, false},
      // A link narrower than the preset: the queue builds (the round trip grows) before it
      // overflows; each growth cuts by 15 %, once per round trip plus 300 ms.
      {"growing queue cuts before loss", 5000, {{4, 60, 0, 0}, {4, 160, 0, 0}}, 2600, 3700, false},
      {"queue that drains lets it grow again",
       5000,
       {{4, 60, 0, 0}, {6, 160, 0, 0}, {10, 62, 0, 0}},
       2400,
       4000,
       false},
      {"heavy loss cuts by half the loss, not once per reading",
       5000,
       {{4, 60, 0, 0}, {8, 60, 20, 0}},
       2700,
       4100,
       true},
      {"moderate loss holds and counts as sustained", 5000, {{4, 60, 0, 0}, {8, 60, 5, 0}}, 5000, 5000, true},
      {"light loss (one packet in a hundred) is not congestion",
       3000,
       {{4, 60, 0, 0}, {20, 60, 1, 0}},
       3000,
       3000,
       false},
      // Cut four times to 2610, then ten seconds at half the pace (1.02 a reading) once the
      // two-second window no longer holds the busy readings before.
      {"a still screen sending little grows a cut estimate back at half the pace",
       5000,
       {{4, 60, 0, 0}, {4, 200, 0, 0}, {20, 60, 0, 100}},
       3800,
       4300,
       false},
      {"a lasting collapse stops at the floor",
       5000,
       {{60, 60, 60, 0}},
       SendRateEstimator::floorBps / 1000,
       SendRateEstimator::floorBps / 1000,
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Player player(r.ceilingKbps * 1000);
    const int kbps = player.play(r.phases) / 1000;
    EXPECT_GE(kbps, r.minKbps);
    EXPECT_LE(kbps, r.maxKbps);
    EXPECT_EQ(player.estimator.sustainedLoss(), r.sustainedLoss);
  }
}

TEST(SendRateEstimator, LossBeforeTheFirstReportCutsReadingsWithoutAReportHoldAndLongSilenceCuts) {
  ManualClock clock;
  SendRateEstimator estimator(clock, 5'000'000);
  RateFeedback f{0, 0, std::nullopt, std::nullopt};
  auto reading = [&](qint64 packets, std::optional<qint64> lost) {
    clock.advance(Ms(500));
    *f.bytesSent += packets * 1200;
    *f.packetsSent += packets;
    f.packetsLost = lost;
    return estimator.update(f);
  };
  // No report yet: nothing grows it.
  EXPECT_EQ(reading(260, std::nullopt), 5'000'000);
  EXPECT_EQ(reading(260, std::nullopt), 5'000'000);
  // The first report counts 40 % lost since the start: a cut by a fifth.
  const int cut = reading(260, 310);
  EXPECT_LT(cut, 4'500'000);
  EXPECT_GE(cut, 3'500'000);
  // Readings without a report neither grow nor cut it, however clean they look...
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reading(200, std::nullopt), cut);
  // ...and when reports come again, the readings that had none do not count as all lost.
  EXPECT_EQ(reading(200, 310), cut);
  // Sending for longer than silentReportsAfter with no report at all: the receiver cannot make
  // the stream out, the worst congestion there is.
  int silent = cut;
  for (int i = 0; i < 8; ++i) silent = reading(200, std::nullopt);
  EXPECT_LT(silent, cut * 0.7);
  EXPECT_GE(silent, SendRateEstimator::floorBps);
  // After clean reports a silence is the stack's (it leaves reports out now and then): held.
  int clean = 0;
  for (int i = 0; i < 8; ++i) clean = reading(200, 310);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(reading(200, std::nullopt), clean);
}

TEST(SendRateEstimator, GrowthAfterACutIsEightPercentASecondUpToTheCeiling) {
  Player player(10'000'000);
  const int cut = player.play({{4, 50, 0, 0}, {6, 150, 0, 0}});
  ASSERT_LT(cut, 4'000'000);
  // Ten seconds of a clean path with the sender using what it is given: 4 % a reading.
  const int grown = player.play({{20, 50, 0, 0}});
  EXPECT_GE(grown, cut * std::pow(1.04, 19));
  EXPECT_LE(grown, cut * std::pow(1.04, 20) * 1.01);
  EXPECT_EQ(player.play({{40, 50, 0, 0}}), 10'000'000);
}

TEST(SendRateEstimator, ANewCeilingBoundsTheEstimateAndARaisedOneIsGrownIntoOnceReportsCame) {
  ManualClock clock;
  SendRateEstimator before(clock, 5'000'000);
  before.setCeiling(2'500'000);
  before.setCeiling(5'000'000);
  EXPECT_EQ(before.targetBps(), 5'000'000);  // no report yet: the preset's rate

  Player player(5'000'000);
  player.estimator.setCeiling(2'500'000);
  EXPECT_EQ(player.play({{10, 50, 0, 0}}), 2'500'000);
  // The path carried 2.5 Mbit/s, not necessarily more: grown into, not jumped to.
  player.estimator.setCeiling(5'000'000);
  EXPECT_EQ(player.estimator.targetBps(), 2'500'000);
  const int later = player.play({{4, 50, 0, 0}});
  EXPECT_GT(later, 2'500'000);
  EXPECT_LT(later, 5'000'000);
}

}  // namespace
}  // namespace halvoren::test
