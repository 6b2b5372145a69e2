#pragma once

#include "services/session/file_xfer_event.h"

#include <QString>

#include <optional>

namespace halvoren {

class SessionContext;

// What the user hears of the transfers of one session: progress with a speed sampled every
// half second and published at most every 200 ms, and the notices that end a file.
class TransferProgress {
 public:
  explicit TransferProgress(SessionContext& session) : _session(session) {}

  // A new file starts: its speed is measured from now.
  void reset();
  // `forced` publishes even inside the interval (a file's last byte).
  void report(qint64 bytesDone, const QString& name, int percent, bool forced, bool receiving);
  void announce(FileXferKind kind, const std::optional<QString>& name,
                const std::optional<QString>& error = {}, const std::optional<QString>& path = {});

  static QString formatSpeed(double bytesPerSecond);

 private:
  SessionContext& _session;
  qint64 _sampleMs = 0;
  qint64 _sampleBytes = 0;
  QString _speedText;
  std::optional<qint64> _lastPublishMs;
};

}  // namespace halvoren
