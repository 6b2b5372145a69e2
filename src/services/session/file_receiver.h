#pragma once

#include "core/async/task.h"
#include "services/session/file_transfer_options.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace halvoren {

class SessionContext;
class TransferProgress;

// The files arriving from the peer: each "file_start" opens a partial file in the download
// folder, binary chunks are written in index order (a few may come early), every few chunks an
// acknowledgement moves the sender's window, and "file_end" checks the SHA-256 before the file
// takes its final name.
class FileReceiver {
 public:
  static constexpr qint64 ackStepChunks = 8;
  static constexpr int maxWaitingChunks = 64;
  // What this receiver tells the sender it takes in flight: the channel is ordered, so however
  // many chunks are on their way they arrive in turn and are written at once (16 MiB).
  static constexpr qint64 announcedWindowChunks = (16LL << 20) / 49152;
  // Incoming files one session may hold open at a time; more are refused with "too_many_files"
  // rather than each taking a descriptor and a partial file. A host that accepts no files from
  // its viewer refuses each with "files_not_allowed".
  static constexpr int maxOpenIncoming = 2;
  // How long an incoming file may go without data and still count as a transfer under way.
  static constexpr qint64 kIncomingQuietMs = 45000;

  FileReceiver(SessionContext& session, TransferProgress& progress, FileTransferOptions options);
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // A file whose data still comes; one that went silent (its sender stopped without an end or
  // an abort) no longer counts.
  bool busy() const;
  // "file_start", "file_end", "file_abort" and the text form of "file_chunk".
  void takeMessage(const QString& type, const QString& id, const QJsonObject& message);
  void takeBinary(const QByteArray& frame);
  // Every incoming file fails as cancelled, and the peer hears so.
  void cancelAll();
  // Closes and deletes every partial file without telling the peer.
  void dropAll();

  // The download folder in use, created when missing.
  QString downloadDir() const;

 private:
  struct Incoming;

  void onStart(const QJsonObject& message, const QString& id);
  // The refusal code for a new file of `size` bytes, or nothing when it may start.
  std::optional<QString> refusalFor(qint64 size) const;
  void onEnd(const QJsonObject& message, const QString& id);
  void acceptChunk(Incoming& file, qint64 index, const QByteArray& bytes);
  void writeBytes(Incoming& file, const QByteArray& bytes);
  void failIncoming(const std::shared_ptr<Incoming>& file, const QString& reason);
  void cleanUp(Incoming& file);
  void sendMessage(const QJsonObject& message);
  void sendNack(const QString& id, const QString& error);

  SessionContext& _session;
  TransferProgress& _progress;
  FileTransferOptions _options;
  std::map<QString, std::shared_ptr<Incoming>> _incoming;
};

}  // namespace halvoren
