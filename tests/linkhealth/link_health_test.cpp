#include "link_health_fixture.h"

#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "core/protocol/message_types.h"

#include <gtest/gtest.h>

#include <functional>

namespace halvoren::test {
namespace {

using Statuses = std::vector<std::pair<qint64, QString>>;

// A started watch loop on a session whose statistics are a function of the tick (0 before the
// first tick, 1 at 2 s, 2 at 4 s, ...).
struct Watched {
  explicit Watched(WebrtcRole role) : session(role), health(session, session.share) {}

  void script(std::function<QList<QVariantMap>(int tick)> byTick) {
    session.pc->scriptedStats = [this, byTick = std::move(byTick)] {
      rtc::RtcStatsReport r;
      r.stats = byTick(int(session.manualClock.monotonicMs() / 2000));
      return r;
    };
  }

  HealthSession session;
  LinkHealth health;
};

TEST(MediaLinkStatsLabel, JoinsTheKnownParts) {
  struct Row {
    MediaLinkStats stats;
    QString label;
  };
  const Row rows[] = {
      {{42, 29.6, std::nullopt, 1920, 1080}, QStringLiteral("42 ms · 30 fps · 1920×1080")},
      {{std::nullopt, std::nullopt, 12.2, 1280, 720}, QStringLiteral("12 fps · 1280×720")},
      {{7, 30.0, 6.0, 0, 720}, QStringLiteral("7 ms · 30 fps")},
      {{}, QString()},
  };
  for (const Row& row : rows) EXPECT_EQ(row.stats.label(), row.label) << row.label.toStdString();
}

TEST(PathMode, FirstCountingReportWithALocalCandidateDecides) {
  const QVariantMap relayCand = localCandidate("L1", "relay");
  const QVariantMap hostCand = localCandidate("L2", "host");
  struct Row {
    const char* name;
    QList<QVariantMap> stats;
    std::optional<QString> mode;
  };
  const Row rows[] = {
      {"no reports", {}, std::nullopt},
      {"selected pair on a relay candidate", {relayCand, selectedPair("L1", 0.01)}, QStringLiteral("relay")},
      {"selected pair on a host candidate", {hostCand, selectedPair("L2", 0.01)}, QStringLiteral("p2p")},
      {"pair not in use is skipped",
       {relayCand, hostCand,
        report({{"type", "candidate-pair"}, {"state", "waiting"}, {"localCandidateId", "L2"}}),
        report({{"type", "candidate-pair"}, {"state", "succeeded"}, {"localCandidateId", "L1"}})},
       QStringLiteral("relay")},
      {"counting report without local id is skipped",
       {hostCand, report({{"type", "transport"}}),
        report({{"type", "transport"}, {"localCandidateId", "L2"}})},
       QStringLiteral("p2p")},
      {"the pair's own candidate type",
       {report({{"type", "candidate-pair"},
                {"nominated", true},
                {"localCandidateId", "X"},
                {"candidateType", "relay"}})},
       QStringLiteral("relay")},
  };
  for (const Row& row : rows) {
    rtc::RtcStatsReport r;
    r.stats = row.stats;
    EXPECT_EQ(pathModeFromStats(r), row.mode) << row.name;
  }
}

TEST(PathMode, RoundTripIsTheSmallestPositiveOverPairsAndTransports) {
  rtc::RtcStatsReport r;
  r.stats = {report({{"type", "candidate-pair"}, {"currentRoundTripTime", 0.0}, {"roundTripTime", 0.5}}),
             report({{"type", "transport"}, {"roundTripTime", 0.3}}),
             report({{"type", "candidate-pair"}, {"currentRoundTripTime", 0.12}}),
             report({{"type", "outbound-rtp"}, {"roundTripTime", 0.01}})};
  EXPECT_EQ(roundTripSecondsFromStats(r), 0.12);
  EXPECT_EQ(roundTripSecondsFromStats(rtc::RtcStatsReport{}), std::nullopt);
}

TEST(RateFeedback, CountersLossAndRoundTripAreThePicturesStreams) {
  // With retransmission a sender has two video streams: the pictures and their resends.
  rtc::RtcStatsReport r;
  r.stats = {report({{"type", "outbound-rtp"},
                     {"kind", "video"},
                     {"id", "OUT-1"},
                     {"bytesSent", 900000},
                     {"packetsSent", 800},
                     {"framesEncoded", 60}}),
             report({{"type", "outbound-rtp"},
                     {"kind", "video"},
                     {"id", "OUT-2"},
                     {"bytesSent", 12000},
                     {"packetsSent", 10}}),
             report({{"type", "remote-inbound-rtp"},
                     {"kind", "video"},
                     {"localId", "OUT-2"},
                     {"packetsLost", 1},
                     {"roundTripTime", 0.5}}),
             report({{"type", "remote-inbound-rtp"},
                     {"kind", "video"},
                     {"localId", "OUT-1"},
                     {"packetsLost", 9},
                     {"roundTripTime", 0.06}}),
             selectedPair("L1", 0.2)};
  const RateFeedback f = rateFeedbackFromStats(r);
  // The pictures' stream only: the resend stream comes and goes from the statistics.
  EXPECT_EQ(f.bytesSent, 900000);
  EXPECT_EQ(f.packetsSent, 800);
  EXPECT_EQ(f.packetsLost, 9);
  ASSERT_TRUE(f.rttMs);
  EXPECT_NEAR(*f.rttMs, 60, 1e-9);
  // Without a receiver's report the path's round trip stands in.
  r.stats = {r.stats[0], r.stats[4]};
  EXPECT_NEAR(rateFeedbackFromStats(r).rttMs.value_or(0), 200, 1e-9);
}

TEST(LinkHealthMode, UnreadableStatisticsKeepAnEarlierRelayAndOtherwiseMeanDirect) {
  Watched w(WebrtcRole::viewer);
  w.session.pc->failStats = true;
  const std::pair<const char*, const char*> rows[] = {{"unknown", "p2p"}, {"relay", "relay"}, {"p2p", "p2p"}};
  for (const auto& [before, after] : rows)
    EXPECT_EQ(runSync(w.health.detectMode(QString::fromLatin1(before))), QString::fromLatin1(after))
        << before;
}

// ---- agent adaptation ------------------------------------------------------------------------

// Frames and bytes that flow like a busy screen: 60 frames and 400 kB per tick.
QVariantMap busy(int tick) {
  return outboundVideo(60 * tick, 400000 * qint64(tick));
}

TEST(LinkHealthAdaptation, RelayPathMovesToTheRelayPresetAndStaysThere) {
  Watched w(WebrtcRole::agent);
  w.script([](int tick) {
    return QList<QVariantMap>{localCandidate("L1", "relay"), selectedPair("L1", 0.4), busy(tick)};
  });
  w.health.startWatchLoop();
  w.session.runTo(20);
  EXPECT_EQ(w.session.mode(), QStringLiteral("relay"));
  EXPECT_EQ(w.session.current.id, QStringLiteral("relay"));
  // Once, without a capture restart; a slow relay does not step any further down.
  EXPECT_EQ(w.session.profileSteps, QStringList{QStringLiteral("relay")});
  EXPECT_TRUE(w.session.statuses.empty());
}

TEST(LinkHealthAdaptation, DirectPathNeverChoosesTheRelayPreset) {
  Watched w(WebrtcRole::agent);
  w.session.current = w.session.base = presetForId(QStringLiteral("low"));
  w.script([](int tick) {
    return QList<QVariantMap>{localCandidate("L1", "host"), selectedPair("L1", 0.01), busy(tick)};
  });
  w.health.startWatchLoop();
  w.session.runTo(30);
  EXPECT_EQ(w.session.mode(), QStringLiteral("p2p"));
  EXPECT_TRUE(w.session.profileSteps.isEmpty());
  EXPECT_EQ(w.session.current.id, QStringLiteral("low"));
}

TEST(LinkHealthAdaptation, SlowLinkStepsDownTenSecondsApartAndBackUpTwentySecondsAfter) {
  Watched w(WebrtcRole::agent);
  double rtt = 0.3;
  w.script([&rtt](int tick) {
    return QList<QVariantMap>{localCandidate("L1", "host"), selectedPair("L1", rtt), busy(tick)};
  });
  w.health.startWatchLoop();
  w.session.runTo(2);
  EXPECT_EQ(w.session.current.id, QStringLiteral("mid"));
  w.session.runTo(12);  // exactly 10 s after the step down: not yet
  EXPECT_EQ(w.session.current.id, QStringLiteral("mid"));
  w.session.runTo(14);
  EXPECT_EQ(w.session.current.id, QStringLiteral("low"));
  w.session.runTo(20);  // "low" does not step further down
  EXPECT_EQ(w.session.current.id, QStringLiteral("low"));

  rtt = 0.2;
  w.session.runTo(32);  // 18 s after the last step down: held
  EXPECT_EQ(w.session.current.id, QStringLiteral("low"));
  w.session.runTo(34);
  EXPECT_EQ(w.session.current.id, QStringLiteral("mid"));
  w.session.runTo(36);
  EXPECT_EQ(w.session.current.id, QStringLiteral("high"));

  // Slow again soon after going up: a round trip counts once it is the path's own (the
  // smallest of the last 30 s), not a queue's; down, and this time up only after twice the wait.
  rtt = 0.3;
  w.session.runTo(64);
  EXPECT_EQ(w.session.current.id, QStringLiteral("high"));
  int down = 64;
  while (w.session.current.id == QLatin1String("high") && down < 80) w.session.runTo(down += 2);
  ASSERT_EQ(w.session.current.id, QStringLiteral("mid"));
  rtt = 0.2;
  w.session.runTo(down + 38);
  EXPECT_EQ(w.session.current.id, QStringLiteral("mid"));
  w.session.runTo(down + 40);
  EXPECT_EQ(w.session.current.id, QStringLiteral("high"));

  const Statuses expected{{2, "quality_adapt:mid"},    {14, "quality_adapt:low"},
                          {34, "quality_adapt:mid"},   {36, "quality_adapt:high"},
                          {down, "quality_adapt:mid"}, {down + 40, "quality_adapt:high"}};
  EXPECT_EQ(w.session.statuses, expected);
  EXPECT_EQ(w.session.profileSteps, (QStringList{"mid", "low", "mid", "high", "mid", "high"}));
}

TEST(LinkHealthAdaptation, ANarrowPathLowersTheBitrateLiveAndStepsDownOnlyBelowTheLowerPreset) {
  Watched w(WebrtcRole::agent);
  // The sender puts 5 Mbit/s on the wire; the receiver's reports tell the round trip. A queue
  // on the path shows as a round trip 100 ms above the smallest one.
  bool queued = false;
  w.session.pc->scriptedStats = [&] {
    const qint64 ms = w.session.manualClock.monotonicMs();
    rtc::RtcStatsReport r;
    r.stats = {localCandidate("L1", "host"), selectedPair("L1", 0.05), busy(int(ms / 2000)),
               report({{"type", "remote-inbound-rtp"},
                       {"kind", "video"},
                       {"packetsLost", 0},
                       {"roundTripTime", queued ? 0.15 : 0.05}})};
    r.stats[2]["bytesSent"] = ms * 625;
    r.stats[2]["packetsSent"] = ms / 2;
    return r;
  };
  w.health.startWatchLoop();
  w.session.runTo(4);
  EXPECT_TRUE(w.session.share.limits.empty());  // a clean path: the preset's bitrate
  queued = true;
  w.session.manualClock.advance(Ms(1000));  // two cuts of 15 %
  queued = false;
  ASSERT_FALSE(w.session.share.limits.empty());
  const std::optional<int> limit = w.session.share.limits.back();
  ASSERT_TRUE(limit);
  EXPECT_LT(*limit, 5000000);
  EXPECT_GT(*limit, presetForId("mid").bitrate);
  EXPECT_EQ(w.session.share.applied.size(), w.session.share.limits.size());  // each one applied live
  w.session.runTo(20);
  // Still above what the lower preset would send: the preset stays (and the estimate grew back).
  EXPECT_TRUE(w.session.profileSteps.isEmpty());
  EXPECT_FALSE(w.session.share.limits.back().has_value());

  queued = true;  // a queue that stays: the estimate falls below the lower preset's bitrate
  w.session.runTo(30);
  EXPECT_EQ(w.session.profileSteps, QStringList{"mid"});
  EXPECT_LT(w.health.rateEstimator().targetBps(), presetForId("mid").bitrate);
}

TEST(LinkHealthAdaptation, APresetTheUserChoseStartsAtItsBitrateAndALadderStepGrowsIntoIt) {
  // Reports from a clean path; the sender sends what it is given.
  Watched w(WebrtcRole::agent);
  w.session.current = w.session.base = presetForId(QStringLiteral("low"));
  w.session.pc->scriptedStats = [&] {
    const qint64 ms = w.session.manualClock.monotonicMs();
    rtc::RtcStatsReport r;
    r.stats = {localCandidate("L1", "host"), selectedPair("L1", 0.05), busy(int(ms / 2000)),
               report({{"type", "remote-inbound-rtp"},
                       {"kind", "video"},
                       {"packetsLost", 0},
                       {"roundTripTime", 0.05}})};
    r.stats[2]["bytesSent"] = ms * 100;
    r.stats[2]["packetsSent"] = ms / 10;
    return r;
  };
  w.health.startWatchLoop();
  w.session.runTo(4);
  EXPECT_EQ(w.health.rateEstimator().targetBps(), presetForId("low").bitrate);

  // The ladder raises the ceiling: the path carried "low"'s rate, not necessarily more.
  w.session.current = presetForId(QStringLiteral("mid"));
  w.session.manualClock.advance(Ms(500));
  EXPECT_LT(w.health.rateEstimator().targetBps(), presetForId("low").bitrate * 12 / 10);

  // The user picks "high": it starts at its own bitrate, not a blurred ramp from "low"'s.
  w.session.current = w.session.base = presetForId(QStringLiteral("high"));
  w.session.manualClock.advance(Ms(500));
  EXPECT_EQ(w.health.rateEstimator().targetBps(), presetForId("high").bitrate);
}

TEST(LinkHealthAdaptation, StaticScreenTurnsQuietOnTheSecondQuietProbeAndBackOnTheFirstBusyOne) {
  Watched w(WebrtcRole::agent);
  bool still = true;
  qint64 frames = 0, bytes = 0;
  w.script([&](int) {
    return QList<QVariantMap>{localCandidate("L1", "host"), selectedPair("L1", 0.01),
                              outboundVideo(frames, bytes)};
  });
  auto tickTo = [&](int seconds) {
    frames += 30;
    bytes += still ? 20000 : 300000;
    w.session.runTo(seconds);
  };
  w.health.startWatchLoop();
  tickTo(2);  // first probe: nothing to compare with
  tickTo(4);
  EXPECT_FALSE(w.session.share.quietMode());
  tickTo(6);
  EXPECT_TRUE(w.session.share.quietMode());
  tickTo(8);
  still = false;
  tickTo(10);
  EXPECT_FALSE(w.session.share.quietMode());
  EXPECT_EQ(w.session.share.applied, (QStringList{"high/quiet", "high"}));
}

// ---- agent recovery --------------------------------------------------------------------------

// An encoder stuck at 100 frames; `withTrack` gives the connection a video sender to kick.
struct Frozen : Watched {
  explicit Frozen(bool withTrack) : Watched(WebrtcRole::agent) {
    script([](int) {
      return QList<QVariantMap>{localCandidate("L1", "host"), selectedPair("L1", 0.01),
                                outboundVideo(100, 5000)};
    });
    if (withTrack) sender = session.pc->addVideoSender(&track);
    health.startWatchLoop();
  }
  void refresh() { spawn(scope, health.softRecovery(), "[test] refresh"); }

  rtc::FrameSource track{QStringLiteral("screen")};
  rtc::VideoSender* sender = nullptr;
  TaskScope scope;
};

TEST(LinkHealthRecovery, FrozenEncoderIsKickedSoftlyAndRecoversTheTrack) {
  Frozen f(true);
  f.session.runTo(9);
  EXPECT_TRUE(f.session.statuses.empty());  // 4 probes without progress are needed (2 .. 10 s)
  f.session.runTo(10);
  EXPECT_TRUE(f.health.recovering());  // the track is away for the kick's pause
  EXPECT_EQ(f.sender->source(), nullptr);
  f.session.runTo(11);
  EXPECT_FALSE(f.health.recovering());
  EXPECT_EQ(f.sender->source(), &f.track);
  EXPECT_EQ(f.session.share.forgets, 1);
  EXPECT_EQ(f.session.share.applied, QStringList{QStringLiteral("high")});
  // The kick counted as a success, so the frozen count starts over: next kick 4 probes later.
  f.session.runTo(17);
  f.refresh();  // 7 s after the kick: refused
  f.session.runTo(18);
  const Statuses expected{{10, "video_recover"}, {18, "video_recover"}};
  EXPECT_EQ(f.session.statuses, expected);
  EXPECT_TRUE(f.session.share.restarts.isEmpty());
}

TEST(LinkHealthRecovery, FrozenProbesEscalateToAHardRestartThirtySecondsAfterTheFailedKick) {
  Frozen f(false);  // no track to kick: every soft kick fails
  f.session.runTo(39);
  // Soft at 10 s (fails); 12 s is soft again but within 8 s; from the 3rd frozen probe (14 s)
  // on each probe asks for a hard restart, refused until 30 s after 10 s.
  EXPECT_EQ(f.session.statuses, (Statuses{{10, "video_recover"}}));
  EXPECT_TRUE(f.session.share.restarts.isEmpty());
  f.session.runTo(40);
  EXPECT_EQ(f.session.statuses, (Statuses{{10, "video_recover"}, {40, "video_recover_hard"}}));
  EXPECT_EQ(f.session.share.restarts, QStringList{QStringLiteral("high")});
  // The restart forgets the applied encoding and applies the current quality again.
  EXPECT_EQ(f.session.share.forgets, 1);
  EXPECT_EQ(f.session.share.applied, QStringList{QStringLiteral("high")});
}

TEST(LinkHealthRecovery, SecondFailedSoftKickEightSecondsLaterRestartsTheCapture) {
  Frozen f(false);
  f.session.runTo(17);
  f.refresh();  // 7 s after the first kick: refused
  f.session.runTo(18);
  f.refresh();  // 8 s: a soft recovery runs, its kick fails a 2nd time and escalates
  f.session.runTo(19);
  const Statuses expected{{10, "video_recover"}, {18, "video_recover"}, {18, "video_recover_hard"}};
  EXPECT_EQ(f.session.statuses, expected);
  EXPECT_EQ(f.session.share.restarts, QStringList{QStringLiteral("high")});
}

TEST(LinkHealthRecovery, ResumeResetsTheEscalationCounters) {
  Frozen f(false);
  f.session.runTo(14);
  f.health.resetRecoveryCounters();  // the 3rd frozen probe just asked for hard; counting restarts
  f.session.runTo(18);               // 16 s: soft again, within 8 s; 18 s: soft, allowed
  const Statuses expected{{10, "video_recover"}, {18, "video_recover"}};
  EXPECT_EQ(f.session.statuses, expected);
  EXPECT_TRUE(f.session.share.restarts.isEmpty());
}

// ---- viewer --------------------------------------------------------------------------------

TEST(LinkHealthViewer, StalledVideoIsReportedOnceAndRefreshIsAskedOnEveryLookUntilFramesFlow) {
  Watched w(WebrtcRole::viewer);
  qint64 decoded = 0;
  w.script([&decoded](int) {
    return QList<QVariantMap>{selectedPair("L1", 0.0423), inboundVideo(decoded, decoded * 1000)};
  });
  w.health.startWatchLoop();
  for (int t = 2; t <= 4; t += 2) {
    decoded += 60;
    w.session.runTo(t);
  }
  // Frames stop: looks at 6, 8, 10, 12 and 14 s find no progress.
  w.session.runTo(12);
  EXPECT_TRUE(w.session.statuses.empty());
  EXPECT_TRUE(w.session.inputSent.isEmpty());
  w.session.runTo(16);
  EXPECT_EQ(w.session.statuses, (Statuses{{14, "video_stalled"}}));
  ASSERT_EQ(w.session.inputSent.size(), 2);
  ASSERT_EQ(w.session.transferSent.size(), 2);
  const QJsonObject refresh{{"type", control_type::videoRefresh}, {"hard", false}};
  EXPECT_EQ(w.session.inputSent.first(), refresh);
  EXPECT_EQ(w.session.transferSent.first(), refresh);
  decoded += 60;
  w.session.runTo(26);
  EXPECT_EQ(w.session.inputSent.size(), 2);
  EXPECT_EQ(w.session.statuses.size(), 1u);

  // Statistics: no rate without an earlier publication, 30 fps over the second window, 0 while
  // stalled; the round trip is rounded to milliseconds.
  ASSERT_GE(w.session.stats.size(), 3u);
  EXPECT_EQ(w.session.stats[0], (MediaLinkStats{42, std::nullopt, std::nullopt, 1280, 720}));
  EXPECT_EQ(w.session.stats[1], (MediaLinkStats{42, 30.0, std::nullopt, 1280, 720}));
  EXPECT_EQ(w.session.stats[2].inFps, 0.0);
}

TEST(LinkHealthViewer, DisposedSessionStopsLooking) {
  Watched w(WebrtcRole::viewer);
  w.script([](int) { return QList<QVariantMap>{inboundVideo(5, 5)}; });
  w.health.startWatchLoop();
  w.session.runTo(4);
  const int reads = w.session.pc->statsReads;
  w.session.disposed = true;
  w.session.runTo(40);
  EXPECT_EQ(w.session.pc->statsReads, reads);
  EXPECT_TRUE(w.session.statuses.empty());
}

}  // namespace
}  // namespace halvoren::test
