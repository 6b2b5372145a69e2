#include "services/host/agent_host_state.h"

namespace halvoren {

namespace {
template <class T, class U>
void take(T& field, const std::optional<U>& value) {
  if (value) field = *value;
}
}  // namespace

AgentHostState AgentHostState::copyWith(const AgentHostStateChange& c) const {
  AgentHostState next = *this;
  take(next.deviceId, c.deviceId);
  take(next.deviceCode, c.deviceCode);
  take(next.devicePassword, c.devicePassword);
  take(next.deviceName, c.deviceName);
  take(next.online, c.online);
  take(next.sharing, c.sharing);
  take(next.status, c.status);
  take(next.phase, c.phase);
  take(next.busy, c.busy);
  take(next.shareQuality, c.shareQuality);
  take(next.preferredSourceId, c.preferredSourceId);
  take(next.lastFileEvent, c.lastFileEvent);
  take(next.xferName, c.xferName);
  take(next.xferPercent, c.xferPercent);
  take(next.xferSpeed, c.xferSpeed);
  take(next.xferReceiving, c.xferReceiving);
  take(next.xferActive, c.xferActive);
  take(next.waitingForKeyring, c.waitingForKeyring);
  if (c.clearSourceId) next.preferredSourceId.reset();
  if (c.clearFileEvent) next.lastFileEvent.reset();
  if (c.clearXfer) {
    next.xferName.reset();
    next.xferPercent.reset();
    next.xferSpeed.reset();
    next.xferReceiving = false;
    next.xferActive = false;
  }
  return next;
}

StatusTone AgentHostState::tone() const {
  switch (phase) {
    case AgentHostPhase::reachable:
    case AgentHostPhase::accepting:
    case AgentHostPhase::waitingForViewer:
    case AgentHostPhase::inSession:
      return StatusTone::ok;
    case AgentHostPhase::sessionInterrupted:
    case AgentHostPhase::reconnecting:
    case AgentHostPhase::offline:
    case AgentHostPhase::startFailed:
      return StatusTone::alert;
    case AgentHostPhase::idle:
    case AgentHostPhase::starting:
    case AgentHostPhase::waitingForKeyring:
      return StatusTone::idle;
  }
  return StatusTone::idle;
}

bool AgentHostState::inSession() const {
  return phase == AgentHostPhase::accepting || phase == AgentHostPhase::waitingForViewer ||
         phase == AgentHostPhase::inSession || phase == AgentHostPhase::sessionInterrupted;
}

QString AgentHostState::displayCode() const {
  const QString code = deviceCode.value_or(QString());
  if (code.size() != 9) return code;
  return code.left(3) + QLatin1Char(' ') + code.mid(3, 3) + QLatin1Char(' ') + code.mid(6, 3);
}

}  // namespace halvoren
