#include "services/session/send_rate_estimator.h"

#include <algorithm>
#include <cmath>

namespace halvoren {

SendRateEstimator::SendRateEstimator(const Clock& clock, int ceilingBps)
    : _clock(clock), _ceiling(std::max(floorBps, ceilingBps)), _target(_ceiling) {}

void SendRateEstimator::setCeiling(int bps) {
  _ceiling = std::max(floorBps, bps);
  // Before the receiver's first report nothing is known of the path, and the ceiling is taken
  // as it is. After it a raised ceiling is grown into: the path carried the old one, not
  // necessarily more, and a jump would send a queue's worth of excess at once.
  _target = _heard || _lastCutMs ? std::min(_target, _ceiling) : _ceiling;
}

void SendRateEstimator::startOver(int ceilingBps) {
  _ceiling = std::max(floorBps, ceilingBps);
  _target = _ceiling;
  _readings.clear();
  _lastCutMs.reset();
  _loss.reset();
}

std::optional<double> SendRateEstimator::baseRttMs() const {
  if (_rtts.empty()) return std::nullopt;
  double smallest = _rtts.front().second;
  for (const auto& [at, rtt] : _rtts) smallest = std::min(smallest, rtt);
  return smallest;
}

bool SendRateEstimator::measure(qint64 now) {
  bool fresh = false;
  // The oldest reading kept is the newest one at least a window old, so the deltas span it.
  while (_readings.size() > 2 && now - _readings[1].atMs >= lossWindow.count()) _readings.pop_front();
  // A window too short to measure keeps the loss measured last (a cut starts a new window).
  _sendBps.reset();
  const Reading& last = _readings.back();
  // The oldest reading that counted packets; one from before the receiver's first report
  // counts as nothing lost yet, so loss before that report shows in the first window.
  const Reading* first = nullptr;
  for (const Reading& r : _readings)
    if (r.feedback.packetsSent && r.feedback.bytesSent) {
      first = &r;
      break;
    }
  const qint64 spanMs = first ? last.atMs - first->atMs : 0;
  // Loss is counted from the oldest reading that had a report. A reading without one counts as
  // nothing lost only before the first report ever: once reports came, one left out says
  // nothing, and taking it as zero would make every packet lost so far look lost at once.
  const Reading* reported = nullptr;
  for (const Reading& r : _readings)
    if (r.feedback.packetsSent && r.feedback.packetsLost) {
      reported = &r;
      break;
    }
  const Reading* lossBase = _heard ? reported : first;
  if (lossBase && &last != lossBase && last.atMs - lossBase->atMs >= lossWindow.count() / 2) {
    const RateFeedback &a = lossBase->feedback, &b = last.feedback;
    if (b.packetsSent && b.packetsLost && a.packetsSent && *b.packetsSent > *a.packetsSent) {
      const double lost = double(std::max<qint64>(0, *b.packetsLost - a.packetsLost.value_or(0)));
      _loss = std::clamp(lost / double(*b.packetsSent - *a.packetsSent), 0.0, 1.0);
      fresh = true;
    }
  }
  if (first && spanMs >= lossWindow.count() / 2) {
    const RateFeedback &a = first->feedback, &b = last.feedback;
    if (b.bytesSent && *b.bytesSent >= *a.bytesSent)
      _sendBps = double(*b.bytesSent - *a.bytesSent) * 8 * 1000 / double(spanMs);
  }
  _queueMs.reset();
  if (last.feedback.rttMs && !_rtts.empty()) {
    double smallest = _rtts.front().second;
    for (const auto& [at, rtt] : _rtts) smallest = std::min(smallest, rtt);
    _queueMs = std::max(0.0, *last.feedback.rttMs - smallest);
  }
  return fresh;
}

int SendRateEstimator::update(const RateFeedback& feedback) {
  const qint64 now = _clock.monotonicMs();
  const double elapsedS = _lastUpdateMs ? double(now - *_lastUpdateMs) / 1000 : 0;
  _lastUpdateMs = now;
  // Counters that went back belong to a new stream (a restarted sender): nothing before them
  // can be compared with what follows.
  if (!_readings.empty()) {
    const RateFeedback& before = _readings.back().feedback;
    auto wentBack = [](std::optional<qint64> a, std::optional<qint64> b) { return a && b && *b < *a; };
    if (wentBack(before.bytesSent, feedback.bytesSent) ||
        wentBack(before.packetsSent, feedback.packetsSent) ||
        wentBack(before.packetsLost, feedback.packetsLost))
      _readings.clear();
  }
  _readings.push_back({now, feedback});
  if (feedback.rttMs && *feedback.rttMs > 0) {
    _rtts.emplace_back(now, *feedback.rttMs);
    while (!_rtts.empty() && now - _rtts.front().first > minRttWindow.count()) _rtts.pop_front();
  }
  const bool freshLoss = measure(now);

  const double rttMs = feedback.rttMs.value_or(0);
  const bool mayCut = !_lastCutMs || now - *_lastCutMs >= qint64(rttMs) + 300;
  // The rate a congestion episode began at (cuts in quick succession are one episode).
  auto noteCongestion = [&] {
    if (!_lastCutMs || now - *_lastCutMs > congestionEpisode.count()) _congestedBps = _target;
  };
  double next = _target;
  if (!_firstReadingMs) _firstReadingMs = now;
  if (feedback.packetsLost) {
    _heard = true;
    _lastReportMs = now;
    _lastReportClean = !(_loss && *_loss > holdLossAbove) && !(_queueMs && *_queueMs > holdQueueMsAbove);
  }
  const qint64 silentMs = now - _lastReportMs.value_or(*_firstReadingMs);
  // A silence after a clean report is the stack's (reports come and go in long sessions); one
  // after congestion or before any report is the path's.
  const bool silenceIsCongestion = !_heard || !_lastReportClean;
  if (!feedback.packetsLost && silenceIsCongestion && silentMs >= silentReportsAfter.count() && _sendBps &&
      *_sendBps > 0) {
    // Sending, and no report for seconds: the worst congestion there is, not an unknown path.
    if (mayCut) {
      noteCongestion();
      next = _target * silentCut;
      _lastCutMs = now;
    }
  } else if (!feedback.packetsLost) {
    // No receiver report in this reading (none yet): nothing says the path carries more, nor
    // less.
  } else if (_loss && *_loss > cutLossAbove) {
    // Only a loss measured over readings after the last cut may cut again.
    if (mayCut && freshLoss) {
      noteCongestion();
      next = _target * (1 - 0.5 * *_loss);
      _lastCutMs = now;
      // The loss that caused this cut must not cause the next one: measure afresh.
      _readings.erase(_readings.begin(), _readings.end() - 1);
    }
  } else if (_queueMs && *_queueMs > cutQueueMsAbove) {
    if (mayCut) {
      noteCongestion();
      next = _target * 0.85;
      _lastCutMs = now;
    }
  } else if ((_loss && *_loss > holdLossAbove) || (_queueMs && *_queueMs > holdQueueMsAbove)) {
    // Hold: the path is at its limit, neither more nor less.
  } else {
    // A sender that does not use what it has (a still screen, an easy picture) has not shown
    // the path carries it: the estimate still grows, at half the pace, so a busy moment after
    // a quiet one is not held at a rate learnt in a bad one.
    const bool usingIt = _sendBps && *_sendBps >= 0.6 * _target;
    // Near the rate the path last congested at it creeps, so it stays below that rate most of
    // the time instead of running into the queue every few seconds; well past it, the path
    // changed and it grows at its pace again.
    const bool nearCongestion = _congestedBps && _target >= *_congestedBps * (1 - nearCongestionShare) &&
                                _target <= *_congestedBps * (1 + nearCongestionShare);
    if (_congestedBps && _target > *_congestedBps * (1 + nearCongestionShare)) _congestedBps.reset();
    const double pace = nearCongestion ? growthNearCongestionPerSecond : growthPerSecond;
    next = _target * (1 + pace * (usingIt ? 1 : 0.5) * std::min(elapsedS, 2.0));
  }
  _target = int(std::clamp(std::lround(next), long(floorBps), long(_ceiling)));
  return _target;
}

}  // namespace halvoren
