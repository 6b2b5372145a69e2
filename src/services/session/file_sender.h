#pragma once

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "rtc/data_channel.h"

#include "services/session/send_window.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <map>
#include <optional>

namespace halvoren {

class SessionContext;
class TransferProgress;

// The files this end sends: a "file_start", binary chunk frames under a sliding window the
// receiver's acknowledgements move, a "file_end" with the SHA-256, then "file_ack" or a
// "file_nack" that may ask to resume from an offset. A failed attempt is retried a few times
// under a fresh id.
class FileSender {
 public:
  static constexpr qint64 chunkBytes = 49152;
  static constexpr qint64 sendWindowChunks = 32;
  // The most a receiver that announces a larger window may get in flight (16 MiB).
  static constexpr qint64 maxWindowChunks = (16LL << 20) / chunkBytes;
  static constexpr quint64 channelBufferLimitBytes = 524288;
  static constexpr int resumeRoundsPerAttempt = 4;
  static constexpr int attemptsPerFile = 5;
  static constexpr qint64 largeFileBytes = 50LL * 1048576;

  FileSender(SessionContext& session, TransferProgress& progress);
  ~FileSender();
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // Completes once the peer checked the file's hash and saved it. Fails with FileXferCancelled
  // on a cancel, otherwise with the failure code as message. `quiet` keeps the failure and
  // cancel notices off the session's file events.
  Task<> sendFile(QString path, bool quiet);
  bool busy() const { return _outgoingId.has_value(); }
  // Abandons the file being sent; the peer hears so.
  void cancel();

  // "file_chunk_ack": the window moves.
  void takeChunkAck(const QJsonObject& message);
  void takeAck(const QString& id);
  void takeNack(const QString& id, const QJsonObject& message);
  // Every transfer waiting for its acknowledgement fails with `error`.
  void failPendingAcks(const QString& error);

 private:
  struct AckResult {
    bool ok = false;
    std::optional<QString> error;
    std::optional<qint64> resumeFrom;
    std::optional<qint64> resumeIndex;
  };

  Task<> _sendFile(QString path, bool quiet);
  Task<> attempt(QString path);
  Task<rtc::DataChannel*> waitForChannel();
  Task<QString> sendChunks(QString path, QString id, QString name, qint64 size, qint64 startIndex,
                           qint64 startOffset, bool hashing);
  Task<> checkSending(const QString& id);
  // Returns when an acknowledgement or a cancel may let a sender go on, after a short recheck
  // interval at the latest, never much past deadlineMs.
  Task<> waitForSenderWake(qint64 deadlineMs);
  void wakeSenders();
  rtc::DataChannel* currentChannel() const;
  bool readyToSend(rtc::DataChannel* channel) const;
  void completeAck(const QString& id, AckResult result);
  qint64 windowChunks(const QString& id) const;
  // A sender waiting for the channel's queue to drain is woken by the channel itself.
  void watchBufferedAmount(rtc::DataChannel* channel);
  void sendMessage(const QJsonObject& message);

  SessionContext& _session;
  TransferProgress& _progress;
  std::map<QString, Completer<AckResult>> _ackWaits;
  std::map<QString, qint64> _ackedIndex;
  std::map<QString, SendWindow> _windows;
  // Final refusals that arrived while their chunks were still being sent, by transfer id.
  std::map<QString, QString> _refused;
  quint64 _attemptCounter = 0;
  bool _cancelled = false;
  std::optional<QString> _outgoingId;
  // Completed and replaced whenever a waiting sender may go on; shared by concurrent sends.
  Completer<> _senderWake;
  QPointer<rtc::DataChannel> _watched;
  QMetaObject::Connection _lowWater;
  TaskScope _tasks;  // last: destroyed first
};

}  // namespace halvoren
