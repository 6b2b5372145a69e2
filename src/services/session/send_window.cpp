#include "services/session/send_window.h"

#include <algorithm>
#include <optional>

namespace halvoren {

void SendWindow::allowUpTo(qint64 chunks) {
  _limit = std::max(_base, chunks);
}

void SendWindow::sent(qint64 index, qint64 nowMs) {
  if (_limit <= _base) return;
  _sentAt.emplace_back(index, nowMs);
}

void SendWindow::acknowledged(qint64 nextIndex, qint64 nowMs) {
  if (_limit <= _base) return;
  // The acknowledgement for nextIndex left the receiver when chunk nextIndex - 1 arrived.
  std::optional<qint64> sentMs;
  while (!_sentAt.empty() && _sentAt.front().first < nextIndex) {
    sentMs = _sentAt.front().second;
    _sentAt.pop_front();
  }
  if (sentMs) {
    const qint64 rtt = std::max<qint64>(1, nowMs - *sentMs);
    _minRttMs = _minRttMs < 0 ? rtt : std::min(_minRttMs, rtt);
  }
  if (_rateSinceMs < 0) {
    _rateSinceMs = nowMs;
    _rateSinceIndex = nextIndex;
    return;
  }
  // The delivery rate over at least one shortest round trip, so a burst of acknowledgements
  // that left together does not read as a fast path.
  const qint64 elapsed = nowMs - _rateSinceMs;
  if (_minRttMs < 0 || elapsed < std::max<qint64>(_minRttMs, 10)) return;
  const double chunksPerMs = double(nextIndex - _rateSinceIndex) / double(elapsed);
  const auto wanted = qint64(2.0 * chunksPerMs * double(_minRttMs)) + 1;
  _chunks = std::clamp(wanted, _base, _limit);
  _rateSinceMs = nowMs;
  _rateSinceIndex = nextIndex;
}

}  // namespace halvoren
