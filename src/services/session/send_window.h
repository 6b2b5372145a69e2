#pragma once

#include <QtGlobal>

#include <deque>
#include <optional>
#include <utility>

namespace halvoren {

// How many chunks one file may have in flight beyond the receiver's last acknowledgement.
// Fixed at the base window unless the receiver announced that it takes more; then sized to
// twice what the path delivers in its shortest round trip (bandwidth x RTT, with room for the
// estimate to grow while the window is what limits it), between the base and that limit.
class SendWindow {
 public:
  SendWindow(qint64 baseChunks, qint64 chunkBytes) : _base(baseChunks), _chunkBytes(chunkBytes) {}

  // The receiver takes up to `chunks` in flight; never below the base window.
  void allowUpTo(qint64 chunks);
  void sent(qint64 index, qint64 nowMs);
  // The receiver has every chunk below `nextIndex`.
  void acknowledged(qint64 nextIndex, qint64 nowMs);

  qint64 chunks() const { return _chunks; }
  // The shortest chunk-to-acknowledgement time seen; -1 before the first.
  qint64 minRttMs() const { return _minRttMs; }

 private:
  qint64 _base;
  qint64 _chunkBytes;
  qint64 _limit = 0;
  qint64 _chunks = _base;
  qint64 _minRttMs = -1;
  // Send times of the chunks not yet acknowledged, oldest first.
  std::deque<std::pair<qint64, qint64>> _sentAt;
  qint64 _rateSinceMs = -1;
  qint64 _rateSinceIndex = 0;
};

}  // namespace halvoren
