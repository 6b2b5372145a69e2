#include "services/session/file_transfer.h"

#include "core/protocol/message_types.h"
#include "services/session/session_context.h"

#include <utility>

namespace halvoren {

FileTransfer::FileTransfer(SessionContext& session, FileTransferOptions options)
    : _session(session),
      _progress(session),
      _sender(session, _progress),
      _receiver(session, _progress, std::move(options)) {}

FileTransfer::~FileTransfer() = default;

Task<> FileTransfer::sendFile(QString path, bool quiet) {
  return _sender.sendFile(std::move(path), quiet);
}

bool FileTransfer::busy() const {
  return _sender.busy() || _receiver.busy();
}

void FileTransfer::cancelFileTransfer() {
  _sender.cancel();
  _receiver.cancelAll();
}

void FileTransfer::takeChunkAck(const QJsonObject& message) {
  _sender.takeChunkAck(message);
}

void FileTransfer::failPendingAcks(const QString& error) {
  _sender.failPendingAcks(error);
}

void FileTransfer::enqueueMessage(const QJsonObject& message) {
  // Messages and binary frames share _receiveQueue, and the receiver counts on arrival order: a
  // file_end handled ahead of its last chunks would find bytes missing and ask for a resume.
  if (_session.isDisposed()) return;
  (void)_receiveQueue.enqueue(handleMessage(message), "[xfer] message");
}

void FileTransfer::enqueueBinary(const QByteArray& frame) {
  if (_session.isDisposed()) return;
  (void)_receiveQueue.enqueue(handleBinary(frame), "[xfer] chunk");
}

Task<> FileTransfer::handleMessage(QJsonObject message) {
  const QString type = message.value(file_xfer::kType).toString();
  const QString id = message.value(file_xfer::kId).toString();
  if (id.isEmpty() || _session.isDisposed()) co_return;
  if (type == control_type::fileAck)
    _sender.takeAck(id);
  else if (type == control_type::fileNack)
    _sender.takeNack(id, message);
  else
    _receiver.takeMessage(type, id, message);
  co_return;
}

Task<> FileTransfer::handleBinary(QByteArray frame) {
  if (_session.isDisposed()) co_return;
  _receiver.takeBinary(frame);
  co_return;
}

Task<> FileTransfer::cleanUpIncoming() {
  _receiver.dropAll();
  co_return;
}

}  // namespace halvoren
