#pragma once

#include "core/async/serial_queue.h"
#include "core/async/task.h"
#include "services/session/file_receiver.h"
#include "services/session/file_sender.h"
#include "services/session/file_transfer_options.h"
#include "services/session/file_xfer_error.h"
#include "services/session/session_companions.h"
#include "services/session/transfer_progress.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace halvoren {

class SessionContext;

// Files in both directions over the session's transfer channel. The sender and the receiver
// share the session's one receive queue, so a peer's messages are handled in the order they
// came, and one progress line.
class FileTransfer : public FileTransferHook {
 public:
  explicit FileTransfer(SessionContext& session, FileTransferOptions options = {});
  ~FileTransfer() override;

  Task<> sendFile(QString path, bool quiet = false) override;
  void cancelTransfer() override { cancelFileTransfer(); }
  // Sending, or receiving a file whose data still comes.
  bool busy() const override;
  void cancelFileTransfer();

  void takeChunkAck(const QJsonObject& message) override;
  void enqueueMessage(const QJsonObject& message) override;
  void enqueueBinary(const QByteArray& frame) override;
  void failPendingAcks(const QString& error) override;
  Task<> cleanUpIncoming() override;

  // The download folder in use, created when missing.
  QString downloadDir() const { return _receiver.downloadDir(); }

 private:
  Task<> handleMessage(QJsonObject message);
  Task<> handleBinary(QByteArray frame);

  SessionContext& _session;
  TransferProgress _progress;
  FileSender _sender;
  FileReceiver _receiver;
  SerialQueue _receiveQueue;  // last: its queued handlers use the members above
};

}  // namespace halvoren
