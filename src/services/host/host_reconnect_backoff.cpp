#include "services/host/host_reconnect_backoff.h"

#include <algorithm>

namespace halvoren {

int HostReconnectBackoff::schedule(std::function<void()> due) {
  _timer.cancel();
  const int delaySeconds = 1 << std::clamp(_attempts, 0, kMaxExponent);
  ++_attempts;
  _timer = _clock.after(Ms(delaySeconds * 1000), [this, due = std::move(due)] {
    if (!_attempting) due();
  });
  return delaySeconds;
}

void HostReconnectBackoff::reset() {
  _timer.cancel();
  _attempts = 0;
}

}  // namespace halvoren
