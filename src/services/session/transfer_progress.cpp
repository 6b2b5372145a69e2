#include "services/session/transfer_progress.h"

#include "services/session/session_context.h"

#include <algorithm>

namespace halvoren {

namespace {

constexpr qint64 kSpeedSampleMs = 500;
constexpr qint64 kPublishIntervalMs = 200;

}  // namespace

QString TransferProgress::formatSpeed(double bytesPerSecond) {
  if (bytesPerSecond >= 1048576.0)
    return QString::number(bytesPerSecond / 1048576.0, 'f', 1) + QStringLiteral(" MB/s");
  if (bytesPerSecond >= 1024.0)
    return QString::number(bytesPerSecond / 1024.0, 'f', 1) + QStringLiteral(" KB/s");
  return QString::number(bytesPerSecond, 'f', 0) + QStringLiteral(" B/s");
}

void TransferProgress::reset() {
  _sampleMs = _session.clock().monotonicMs();
  _sampleBytes = 0;
  _speedText.clear();
}

void TransferProgress::report(qint64 bytesDone, const QString& name, int percent, bool forced,
                              bool receiving) {
  const qint64 now = _session.clock().monotonicMs();
  const qint64 elapsed = now - _sampleMs;
  if (elapsed >= kSpeedSampleMs || forced || _speedText.isEmpty()) {
    if (bytesDone > _sampleBytes && elapsed > 0)
      _speedText = formatSpeed(double(bytesDone - _sampleBytes) * 1000.0 / double(elapsed));
    else if (bytesDone == _sampleBytes && elapsed > 1000)
      _speedText = QStringLiteral("0 B/s");
    _sampleBytes = bytesDone;
    _sampleMs = now;
  }
  if (!forced && _lastPublishMs && now - *_lastPublishMs < kPublishIntervalMs) return;
  _lastPublishMs = now;
  FileXferEvent event;
  event.kind = receiving ? FileXferKind::receiveProgress : FileXferKind::progress;
  event.name = name;
  event.percent = std::clamp(percent, 0, 100);
  event.speed = _speedText;
  _session.publishFileEvent(event);
}

void TransferProgress::announce(FileXferKind kind, const std::optional<QString>& name,
                                const std::optional<QString>& error, const std::optional<QString>& path) {
  FileXferEvent event;
  event.kind = kind;
  event.name = name;
  event.error = error;
  event.path = path;
  _session.publishFileEvent(event);
}

}  // namespace halvoren
