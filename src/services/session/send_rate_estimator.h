#pragma once

#include "core/async/clock.h"

#include <QtGlobal>

#include <deque>
#include <optional>

namespace halvoren {

// One reading of the sending side's statistics: cumulative counters of the video stream and the
// receiver's report on it (loss, and the round trip its report closes).
struct RateFeedback {
  std::optional<qint64> bytesSent;    // ours, cumulative
  std::optional<qint64> packetsSent;  // ours, cumulative
  std::optional<qint64> packetsLost;  // as the receiver reports, cumulative
  std::optional<double> rttMs;        // from the receiver's last report
};

// A delay- and loss-based estimate of the rate the path carries, from receiver reports alone
// (so any peer that sends them is understood). Readings come every half second or so:
//   - loss over the last two seconds above 10 % cuts the estimate by half the loss;
//   - a round trip that grew more than 60 ms over the smallest one seen (a queue filling
//     somewhere on the path) cuts it to 85 %, at most once per round trip plus 300 ms, before
//     the queue overflows into loss;
//   - 2–10 % loss or 25–60 ms of queue holds it;
//   - a reading without a receiver report holds it, unless none came for silentReportsAfter
//     while the sender sent, before any report or after one that showed loss or a queue: a
//     receiver reports every second or so unless the stream reaches it too broken to make out
//     (a flooded path), so that cuts it to silentCut as often as a queue would (after a clean
//     report the silence is the stack's: 1.22 leaves reports out for seconds now and then);
//   - otherwise it grows 8 % a second while the sender uses what it has, 4 % while it does not
//     (a still screen sends little, and a rate it never tried is not known to be carried); within
//     10 % of the rate the last congestion began at (cuts less than congestionEpisode apart are
//     one), 1 % a second.
// The estimate stays between a floor and the ceiling (the preset's bitrate). Loop thread.
class SendRateEstimator {
 public:
  static constexpr int floorBps = 150'000;
  static constexpr Ms lossWindow{2000};
  static constexpr Ms minRttWindow{30000};
  static constexpr double cutLossAbove = 0.10;
  static constexpr double holdLossAbove = 0.02;
  static constexpr double cutQueueMsAbove = 60;
  static constexpr double holdQueueMsAbove = 25;
  static constexpr double growthPerSecond = 0.08;
  static constexpr double growthNearCongestionPerSecond = 0.01;
  static constexpr double nearCongestionShare = 0.1;
  static constexpr Ms congestionEpisode{5000};
  // Loss this high for lossWindow counts as sustained (the ladder steps down on it).
  static constexpr double sustainedLossAbove = 0.05;
  static constexpr Ms silentReportsAfter{3000};
  static constexpr double silentCut = 0.85;

  SendRateEstimator(const Clock& clock, int ceilingBps);

  // A new preset: the estimate never goes above its bitrate. A raised ceiling is grown into
  // once the receiver reported; before that the estimate is the ceiling.
  void setCeiling(int bps);
  int ceilingBps() const { return _ceiling; }
  // A preset the user chose: the estimate starts at its bitrate (the user asked for it, and
  // growing into it from a lower preset's rate took tens of seconds of blur); the path's
  // answer cuts it from there if it does not carry it.
  void startOver(int ceilingBps);

  // Takes one reading; returns the estimate.
  int update(const RateFeedback& feedback);
  int targetBps() const { return _target; }
  // Whether any receiver report came (without, the estimate says nothing about the path).
  bool heardReports() const { return _heard; }

  // Over the last lossWindow (the last one measured while a new window fills); nothing before
  // the first.
  std::optional<double> lossFraction() const { return _loss; }
  bool sustainedLoss() const { return _loss && *_loss >= sustainedLossAbove; }
  std::optional<double> queueDelayMs() const { return _queueMs; }
  // The smallest round trip the receiver's reports closed over minRttWindow: the path's own.
  std::optional<double> baseRttMs() const;

 private:
  struct Reading {
    qint64 atMs;
    RateFeedback feedback;
  };
  // True when the loss was measured afresh (the window spans enough readings).
  bool measure(qint64 now);

  const Clock& _clock;
  int _ceiling;
  int _target;
  std::deque<Reading> _readings;                // the last lossWindow (and one before it)
  std::deque<std::pair<qint64, double>> _rtts;  // the last minRttWindow
  std::optional<double> _loss;
  std::optional<double> _queueMs;
  std::optional<double> _sendBps;
  std::optional<qint64> _lastUpdateMs;
  std::optional<qint64> _lastCutMs;
  std::optional<qint64> _firstReadingMs;
  std::optional<qint64> _lastReportMs;
  bool _heard = false;  // a receiver report came
  bool _lastReportClean = true;
  std::optional<double> _congestedBps;  // the estimate when the path last cut it
};

}  // namespace halvoren
