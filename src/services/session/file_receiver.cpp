#include "services/session/file_receiver.h"

#include "core/protocol/message_types.h"
#include "services/session/file_chunk_codec.h"
#include "services/session/file_xfer_error.h"
#include "services/session/received_file_naming.h"
#include "services/session/received_files_dir.h"
#include "services/session/rolling_sha256.h"
#include "services/session/session_context.h"
#include "services/session/transfer_progress.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QStorageInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace halvoren {

using namespace file_xfer;

namespace {

std::optional<DiskSpace> realDiskSpace(const QString& folder) {
  QStorageInfo storage(folder);
  if (!storage.isValid() || !storage.isReady()) return std::nullopt;
  return DiskSpace{storage.bytesAvailable(), storage.bytesTotal()};
}

int percentOf(qint64 done, qint64 size) {
  return size <= 0 ? 100 : int(std::clamp<qint64>(done * 100 / size, 0, 100));
}

}  // namespace

struct FileReceiver::Incoming {
  QString id;
  QString name;
  qint64 size = 0;
  QString partialPath;
  std::unique_ptr<QFile> handle;
  RollingSha256 hash;
  qint64 nextIndex = 0;
  qint64 lastAckedIndex = -1;
  qint64 bytesWritten = 0;
  // When its start or its last chunk arrived.
  qint64 lastDataMs = 0;
  bool failed = false;
  bool closed = false;
  std::map<qint64, QByteArray> waiting;
};

FileReceiver::FileReceiver(SessionContext& session, TransferProgress& progress, FileTransferOptions options)
    : _session(session), _progress(progress), _options(std::move(options)) {}

FileReceiver::~FileReceiver() {
  for (auto& [id, file] : _incoming) cleanUp(*file);
}

bool FileReceiver::busy() const {
  const qint64 now = _session.clock().monotonicMs();
  for (const auto& [id, file] : _incoming)
    if (now - file->lastDataMs < kIncomingQuietMs) return true;
  return false;
}

QString FileReceiver::downloadDir() const {
  if (_options.downloadDir.isEmpty()) return defaultReceivedFilesDir();
  QDir().mkpath(_options.downloadDir);
  return _options.downloadDir;
}

void FileReceiver::takeMessage(const QString& type, const QString& id, const QJsonObject& message) {
  if (!ReceivedFileNaming::isValidTransferId(id)) {
    if (type == control_type::fileStart || type == control_type::fileEnd)
      sendNack(id, QStringLiteral("bad_id"));
    return;
  }
  if (type == control_type::fileStart) {
    onStart(message, id);
  } else if (type == control_type::fileEnd) {
    onEnd(message, id);
  } else if (type == control_type::fileAbort) {
    auto it = _incoming.find(id);
    if (it != _incoming.end())
      failIncoming(it->second, message.value(kError).toString(QStringLiteral("aborted")));
  } else if (type == control_type::fileChunk) {
    auto it = _incoming.find(id);
    if (it == _incoming.end() || it->second->failed) return;
    std::shared_ptr<Incoming> file = it->second;
    const QByteArray data =
        QByteArray::fromBase64(message.value(QStringLiteral("data")).toString().toLatin1());
    if (data.isEmpty()) return;
    try {
      acceptChunk(*file, intField(message, kIndex).value_or(file->nextIndex), data);
      _progress.report(file->bytesWritten, file->name, percentOf(file->bytesWritten, file->size), false,
                       true);
    } catch (const std::exception& e) {
      failIncoming(file, QString::fromUtf8(e.what()));
    }
  }
}

void FileReceiver::onStart(const QJsonObject& message, const QString& id) {
  if (auto it = _incoming.find(id); it != _incoming.end()) {
    std::shared_ptr<Incoming> old = it->second;
    _incoming.erase(it);
    cleanUp(*old);
  }
  auto file = std::make_shared<Incoming>();
  file->id = id;
  file->name = message.value(QStringLiteral("name")).toString(QStringLiteral("file.bin"));
  file->size = std::max<qint64>(0, intField(message, QStringLiteral("size")).value_or(0));
  if (const std::optional<QString> refusal = refusalFor(file->size)) {
    qDebug().noquote() << "[xfer] recv_refused id=" + id + " size=" + QString::number(file->size) +
                              " error=" + *refusal;
    sendNack(id, *refusal);
    _progress.announce(FileXferKind::failed, file->name, *refusal);
    return;
  }
  file->partialPath = QDir(downloadDir()).filePath(QLatin1Char('.') + id + QStringLiteral(".partial"));
  QFile::remove(file->partialPath);
  file->handle = std::make_unique<QFile>(file->partialPath);
  // Unbuffered, so a full disk shows at the write that hit it.
  if (!file->handle->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    const QString error = file->handle->errorString();
    file->closed = true;
    sendNack(id, error);
    _progress.announce(FileXferKind::failed, file->name, error);
    return;
  }
  file->lastDataMs = _session.clock().monotonicMs();
  _incoming[id] = file;
  qDebug().noquote() << "[xfer] recv_start id=" + id + " name=" + file->name +
                            " size=" + QString::number(file->size);
  _progress.reset();
}

std::optional<QString> FileReceiver::refusalFor(qint64 size) const {
  if (!_session.viewerAllowances().files) return kFilesNotAllowed;
  if (int(_incoming.size()) >= maxOpenIncoming) return kTooManyFiles;
  const QString folder = downloadDir();
  const std::optional<DiskSpace> space =
      _options.diskSpace ? _options.diskSpace(folder) : realDiskSpace(folder);
  if (!space) return std::nullopt;
  // The files already arriving will take the rest of what they announced.
  qint64 promised = 0;
  for (const auto& [id, open] : _incoming) promised += std::max<qint64>(0, open->size - open->bytesWritten);
  const qint64 keepFree =
      std::min(_options.keepFreeBytes, space->totalBytes / 100 * qint64(_options.keepFreePercent));
  // Compared by subtraction from the free space, so a size near 2^63 cannot overflow.
  const qint64 room = space->availableBytes - promised - keepFree;
  if (room < 0 || size > room) return kInsufficientSpace;
  return std::nullopt;
}

void FileReceiver::takeBinary(const QByteArray& frame) {
  std::optional<FileChunkCodec::Chunk> chunk = FileChunkCodec::decode(frame);
  if (!chunk) return;
  auto it = _incoming.find(chunk->id);
  if (it == _incoming.end() || it->second->failed) return;
  std::shared_ptr<Incoming> file = it->second;
  try {
    acceptChunk(*file, chunk->index, chunk->payload);
    if (file->nextIndex - file->lastAckedIndex >= ackStepChunks) {
      sendMessage({{kType, control_type::fileChunkAck},
                   {kId, file->id},
                   {kIndex, double(file->nextIndex)},
                   {kWindow, double(announcedWindowChunks)}});
      file->lastAckedIndex = file->nextIndex;
    }
    _progress.report(file->bytesWritten, file->name, percentOf(file->bytesWritten, file->size),
                     file->size > 0 && file->bytesWritten >= file->size, true);
  } catch (const std::exception& e) {
    failIncoming(file, QString::fromUtf8(e.what()));
  }
}

void FileReceiver::acceptChunk(Incoming& file, qint64 index, const QByteArray& bytes) {
  if (file.failed) throw FileXferError("aborted");
  file.lastDataMs = _session.clock().monotonicMs();
  if (index < file.nextIndex) return;
  if (index > file.nextIndex) {
    if (int(file.waiting.size()) > maxWaitingChunks)
      throw FileXferError(QStringLiteral("out_of_order:%1/%2").arg(index).arg(file.nextIndex).toStdString());
    file.waiting.emplace(index, bytes);
    return;
  }
  writeBytes(file, bytes);
  for (auto it = file.waiting.find(file.nextIndex); it != file.waiting.end();
       it = file.waiting.find(file.nextIndex)) {
    const QByteArray next = std::move(it->second);
    file.waiting.erase(it);
    writeBytes(file, next);
  }
}

void FileReceiver::writeBytes(Incoming& file, const QByteArray& bytes) {
  if (!bytes.isEmpty()) {
    // A size of 0 announces an empty file like any other size; it is no licence for more.
    if (bytes.size() > file.size - file.bytesWritten) throw FileXferError("overflow");
    const qint64 written = file.handle->write(bytes);
    if (written != bytes.size()) {
      QString error = file.handle->errorString();
      if (error.isEmpty()) error = QStringLiteral("write_failed");
      throw std::runtime_error(error.toStdString());
    }
    file.hash.add(bytes);
    file.bytesWritten += bytes.size();
  }
  ++file.nextIndex;
}

void FileReceiver::onEnd(const QJsonObject& message, const QString& id) {
  auto it = _incoming.find(id);
  if (it == _incoming.end()) {
    sendNack(id, QStringLiteral("unknown_id"));
    return;
  }
  std::shared_ptr<Incoming> file = it->second;
  if (file->failed) return;
  try {
    if (!file->handle->flush()) throw std::runtime_error(file->handle->errorString().toStdString());
    if (file->bytesWritten != file->size) {
      sendMessage({{kType, control_type::fileNack},
                   {kId, id},
                   {kError, QStringLiteral("incomplete")},
                   {QStringLiteral("resumeFrom"), double(file->bytesWritten)},
                   {QStringLiteral("resumeIndex"), double(file->nextIndex)}});
      return;
    }
    file->handle->close();
    file->closed = true;
    if (file->handle->error() != QFileDevice::NoError)
      throw std::runtime_error(file->handle->errorString().toStdString());
    const QString digest = file->hash.finishHex();
    const QString expected = message.value(QStringLiteral("sha256")).toString();
    if (!expected.isEmpty() && expected.compare(digest, Qt::CaseInsensitive) != 0) {
      sendNack(id, QStringLiteral("hash_mismatch"));
      cleanUp(*file);
      _incoming.erase(id);
      _progress.announce(FileXferKind::failed, file->name, QStringLiteral("hash_mismatch"));
      return;
    }
    const QString target =
        ReceivedFileNaming::uniqueTargetFile(downloadDir(), ReceivedFileNaming::sanitizeName(file->name),
                                             QDateTime::currentMSecsSinceEpoch() * 1000);
    if (!QFile::rename(file->partialPath, target)) throw std::runtime_error("rename_failed");
    _incoming.erase(id);
    sendMessage({{kType, control_type::fileAck}, {kId, id}});
    _progress.report(file->size, file->name, 100, true, true);
    _progress.announce(FileXferKind::saved, file->name, std::nullopt, target);
  } catch (const std::exception& e) {
    const QString error = QString::fromUtf8(e.what());
    file->failed = true;
    sendNack(id, error);
    cleanUp(*file);
    _incoming.erase(id);
    _progress.announce(FileXferKind::failed, file->name, error);
  }
}

void FileReceiver::failIncoming(const std::shared_ptr<Incoming>& file, const QString& reason) {
  if (file->failed) return;
  // The caller's reference may be the map's own entry, which the erase below destroys (a peer's
  // file_abort arrives that way): this copy keeps the file alive to the end.
  const std::shared_ptr<Incoming> keep = file;
  keep->failed = true;
  sendNack(keep->id, reason);
  cleanUp(*keep);
  if (auto it = _incoming.find(keep->id); it != _incoming.end() && it->second == keep) _incoming.erase(it);
  if (reason == QLatin1String("cancelled"))
    _progress.announce(FileXferKind::cancelled, keep->name);
  else
    _progress.announce(FileXferKind::failed, keep->name, reason);
}

void FileReceiver::cancelAll() {
  std::vector<std::shared_ptr<Incoming>> files;
  for (auto& [id, file] : _incoming) files.push_back(file);
  for (const auto& file : files) failIncoming(file, QStringLiteral("cancelled"));
}

void FileReceiver::cleanUp(Incoming& file) {
  if (!file.closed) {
    if (file.handle) file.handle->close();
    file.closed = true;
  }
  if (!file.partialPath.isEmpty() && QFileInfo::exists(file.partialPath)) QFile::remove(file.partialPath);
}

void FileReceiver::dropAll() {
  auto files = std::move(_incoming);
  _incoming.clear();
  for (auto& [id, file] : files) cleanUp(*file);
}

void FileReceiver::sendMessage(const QJsonObject& message) {
  _session.sendOnTransferPath(message);
}

void FileReceiver::sendNack(const QString& id, const QString& error) {
  sendMessage({{kType, control_type::fileNack}, {kId, id}, {kError, error}});
}

}  // namespace halvoren
