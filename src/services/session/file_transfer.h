#pragma once

#include "core/async/completer.h"
#include "core/async/serial_queue.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "services/session/file_xfer_event.h"
#include "services/session/session_companions.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace halvoren {

class SessionContext;
namespace rtc {
class DataChannel;
}

// The error a cancelled send ends with.
class FileXferCancelled : public std::runtime_error {
 public:
  FileXferCancelled() : std::runtime_error("file_cancelled") {}
};

// What the file system holding the download folder has left.
struct DiskSpace {
  qint64 availableBytes = 0;
  qint64 totalBytes = 0;
};

struct FileTransferOptions {
  // Where received files go; empty means the user's download folder + "Halvoren".
  QString downloadDir;
  // Reads the space of the file system holding a folder; empty = the real one. Nothing when it
  // cannot be read, and then no file is refused for want of space.
  std::function<std::optional<DiskSpace>(const QString& folder)> diskSpace;
  // A file is refused before its first byte when it would leave less free than the smaller of
  // these two (on a small disk five per cent, otherwise a gigabyte).
  qint64 keepFreeBytes = 1LL << 30;
  int keepFreePercent = 5;
};

// Files in both directions over the session's transfer channel: a "file_start", binary chunk
// frames under a sliding window the receiver's acknowledgements move, a "file_end" with the
// SHA-256, then "file_ack" or a "file_nack" that may ask to resume from an offset.
class FileTransfer : public FileTransferHook {
 public:
  static constexpr qint64 chunkBytes = 49152;
  static constexpr qint64 sendWindowChunks = 32;
  static constexpr qint64 ackStepChunks = 8;
  static constexpr int maxWaitingChunks = 64;
  static constexpr quint64 channelBufferLimitBytes = 524288;
  static constexpr int resumeRoundsPerAttempt = 4;
  static constexpr int attemptsPerFile = 5;
  static constexpr qint64 largeFileBytes = 50LL * 1048576;
  // Incoming files one session may hold open at a time; more are refused with "too_many_files"
  // rather than each taking a descriptor and a partial file. A host that accepts no files from
  // its viewer refuses each with "files_not_allowed".
  static constexpr int maxOpenIncoming = 2;

  explicit FileTransfer(SessionContext& session, FileTransferOptions options = {});
  ~FileTransfer() override;

  // Completes once the peer checked the file's hash and saved it. Fails with FileXferCancelled
  // on a cancel, otherwise with the failure code as message. `quiet` keeps the failure and
  // cancel notices off fileEvents.
  Task<> sendFile(QString path, bool quiet = false) override;
  void cancelTransfer() override { cancelFileTransfer(); }
  // Sending, or receiving a file whose data still comes: an incoming file that went silent (its
  // sender stopped without an end or an abort) no longer counts.
  bool busy() const override;
  // How long an incoming file may go without data and still count as a transfer under way.
  static constexpr qint64 kIncomingQuietMs = 45000;
  void cancelFileTransfer();

  void takeChunkAck(const QJsonObject& message) override;
  void enqueueMessage(const QJsonObject& message) override;
  void enqueueBinary(const QByteArray& frame) override;
  void failPendingAcks(const QString& error) override;
  Task<> cleanUpIncoming() override;

  // The download folder in use, created when missing.
  QString downloadDir() const;
  // The folder joined with `name`, or "base (n).ext" for the first free n up to 999.
  static QString uniqueTargetFile(const QString& folder, const QString& name, qint64 nowUs);
  // The base name with characters file systems refuse replaced by "_" and text-direction
  // controls dropped; "file.bin" when nothing usable is left.
  static QString sanitizeName(const QString& name);
  static bool isValidTransferId(const QString& id);
  static QString formatSpeed(double bytesPerSecond);
  // Refusals a retry would only meet again: the sender stops at the first.
  static bool isFinalRefusal(const QString& code);

 private:
  struct AckResult {
    bool ok = false;
    std::optional<QString> error;
    std::optional<qint64> resumeFrom;
    std::optional<qint64> resumeIndex;
  };
  struct Incoming;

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

  Task<> handleMessage(QJsonObject message);
  Task<> handleBinary(QByteArray frame);
  void onStart(const QJsonObject& message, const QString& id);
  // The refusal code for a new file of `size` bytes, or nothing when it may start.
  std::optional<QString> refusalFor(qint64 size) const;
  void onEnd(const QJsonObject& message, const QString& id);
  void acceptChunk(Incoming& file, qint64 index, const QByteArray& bytes);
  void writeBytes(Incoming& file, const QByteArray& bytes);
  void failIncoming(const std::shared_ptr<Incoming>& file, const QString& reason);
  void cleanUp(Incoming& file);
  void completeAck(const QString& id, AckResult result);
  void sendMessage(const QJsonObject& message);
  void sendNack(const QString& id, const QString& error);

  void resetProgress();
  void publishProgress(qint64 bytesDone, const QString& name, int percent, bool forced, bool receiving);
  void publish(FileXferKind kind, const std::optional<QString>& name,
               const std::optional<QString>& error = {}, const std::optional<QString>& path = {});

  SessionContext& _session;
  FileTransferOptions _options;
  std::map<QString, std::shared_ptr<Incoming>> _incoming;
  std::map<QString, Completer<AckResult>> _ackWaits;
  std::map<QString, qint64> _ackedIndex;
  // Final refusals that arrived while their chunks were still being sent, by transfer id.
  std::map<QString, QString> _refused;
  quint64 _attemptCounter = 0;
  bool _cancelled = false;
  std::optional<QString> _outgoingId;
  // Completed and replaced whenever a waiting sender may go on; shared by concurrent sends.
  Completer<> _senderWake;
  qint64 _sampleMs = 0;
  qint64 _sampleBytes = 0;
  QString _speedText;
  std::optional<qint64> _lastPublishMs;
  SerialQueue _receiveQueue;
  TaskScope _tasks;  // last: destroyed first
};

}  // namespace halvoren
