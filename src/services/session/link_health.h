#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "rtc/rtc_types.h"
#include "services/session/send_rate_estimator.h"
#include "services/session/session_companions.h"

#include <QString>

#include <optional>

namespace halvoren {

class SessionContext;

// ---- Pure reading of a statistics report ---------------------------------------------------

// "relay" or "p2p" from the first candidate pair (or transport) in use that names its local
// candidate; nothing when no report decides.
std::optional<QString> pathModeFromStats(const rtc::RtcStatsReport& report);
// The smallest positive round-trip time, in seconds, over the candidate pairs and transports.
std::optional<double> roundTripSecondsFromStats(const rtc::RtcStatsReport& report);
// The sending side's counters of the outgoing video and the receiver's report on it; the round
// trip from that report, else from the path.
RateFeedback rateFeedbackFromStats(const rtc::RtcStatsReport& report);

// ---- The session's link-health companion -----------------------------------------------------

// Keeps the video flowing once the connection is up. Every 2 seconds the agent classifies the
// path, probes its outgoing video, lowers the frame rate for a static screen, steps quality down
// on a slow link (a long round trip, sustained loss, or an estimated rate below the lower
// preset's bitrate) and back up when it recovers, and restarts a frozen video pipeline; the
// viewer measures the incoming video and asks the agent for a refresh when nothing is decoded
// any more. Both publish link statistics. Every half second the agent also feeds the receiver's
// reports to a send-rate estimator, whose estimate bounds the encoder's bitrate live (between a
// floor and the preset's bitrate) so the preset's bitrate is not pushed into a narrower path.
// Loop thread only.
class LinkHealth final : public LinkHealthHook {
 public:
  static constexpr Ms watchInterval{2000};
  static constexpr int frozenAfterProbes = 4;
  static constexpr qint64 quietBytesBelow = 24000;
  static constexpr int quietModeAtProbe = 2;
  static constexpr double badRoundTripSeconds = 0.25;
  // A step down must show its effect before the next change is judged.
  static constexpr Ms stepDownHold{10000};
  static constexpr int hardAfterUnhealthyProbes = 3;
  static constexpr int hardAfterFailedSoftRecoveries = 2;
  static constexpr Ms softRecoveryInterval{8000};
  static constexpr Ms hardRecoveryInterval{30000};
  // Long enough for the encoder to notice the track left, short enough to go unseen.
  static constexpr Ms softKickPause{40};
  static constexpr int stalledAfterLooks = 5;
  // A shorter window would turn one late report into a wild frame rate.
  static constexpr Ms frameRateMinWindow{400};
  static constexpr Ms rateInterval{500};
  // Watch ticks with the estimate below lowEstimateShare of the lower preset's bitrate before
  // stepping down to it. The share keeps a path that carries about the lower preset's rate on
  // the current one: its estimate swings around that rate, and every swing was a step.
  static constexpr int lowEstimateProbes = 3;
  static constexpr double lowEstimateShare = 0.8;
  // Watch ticks in a row with sustained loss before stepping down: a frame that overflowed a
  // queue once is loss over one window, and the estimator's cut answers it.
  static constexpr int lossProbes = 2;
  // After a step down, the wait before stepping up again; doubled (up to the longest) each time
  // a step up was followed by a step down within stepUpTrial, so a path that carries the lower
  // preset but not the higher one is not tried every few seconds.
  static constexpr Ms stepUpHold{20000};
  static constexpr Ms longestStepUpHold{160000};
  static constexpr Ms stepUpTrial{60000};

  // share must outlive this object; it applies the encoding and restarts the capture.
  LinkHealth(SessionContext& session, ScreenShareHook& share);
  ~LinkHealth() override;

  // LinkHealthHook
  Task<QString> detectMode(QString currentMode) override {
    return _tasks.guard(_detectMode(std::move(currentMode)));
  }
  void startWatchLoop() override;
  void cancelWatch() override;
  Task<> softRecovery() override { return _tasks.guard(_recoverVideo(false)); }
  void resetRecoveryCounters() override;

  bool adapting() const { return _adapting; }
  const SendRateEstimator& rateEstimator() const { return _rate; }
  bool recovering() const { return _recovering; }

 private:
  struct ProbeResult {
    bool bad = false;
    bool frozen = false;
    bool quiet = false;
  };

  void watchTick();
  Task<QString> _detectMode(QString currentMode);
  Task<> _inboundWatch();
  Task<ProbeResult> _outboundProbe();
  Task<> _adaptationStep();
  Task<> _rateStep();
  Task<> _adapt();
  Task<> _recoverVideo(bool hard);
  Task<> _recover(bool escalated);
  Task<bool> _softKick();
  void publishStats(std::optional<int> height, std::optional<double> rttSeconds, std::optional<int> width,
                    std::optional<qint64> frameDelta);
  void sendRefreshRequest();
  bool alive() const;

  SessionContext& _session;
  ScreenShareHook& _share;
  Timer _watchTimer;
  Timer _rateTimer;
  SendRateEstimator _rate;
  bool _rateStepping = false;
  std::optional<int> _appliedLimit;
  int _lowEstimates = 0;
  int _lossyProbes = 0;
  bool _adapting = false;
  std::optional<qint64> _lastStepDownMs;
  std::optional<qint64> _lastStepUpMs;
  qint64 _stepUpHoldMs = stepUpHold.count();
  QString _lastBaseId;
  std::optional<qint64> _prevFramesEncoded;
  std::optional<qint64> _prevBytesSent;
  int _frozenProbes = 0;
  std::optional<qint64> _prevInboundProgress;
  int _stalledLooks = 0;
  std::optional<qint64> _lastRecoveryMs;
  bool _recovering = false;
  int _softRecoveries = 0;
  int _unhealthyProbes = 0;
  int _quietProbes = 0;
  std::optional<qint64> _lastStatsMs;
  // Last: destroyed first, so no frame of a member coroutine outlives the members it uses.
  TaskScope _tasks;
};

}  // namespace halvoren
