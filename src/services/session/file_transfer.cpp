#include "services/session/file_transfer.h"

#include "core/async/async_errors.h"
#include "core/async/error_text.h"
#include "core/async/loop_post.h"
#include "core/async/sleep.h"
#include "core/protocol/message_types.h"
#include "rtc/data_channel.h"
#include "services/session/file_chunk_codec.h"
#include "services/session/received_files_dir.h"
#include "services/session/rolling_sha256.h"
#include "services/session/session_context.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <exception>
#include <utility>

namespace halvoren {

namespace {

const QString kType = QStringLiteral("type");
const QString kId = QStringLiteral("id");
const QString kError = QStringLiteral("error");
const QString kIndex = QStringLiteral("index");

constexpr Ms kWindowLimit{60000};
constexpr Ms kBufferLimit{45000};
constexpr Ms kBufferPoll{5};
// A sender whose window is full sleeps until an acknowledgement or a cancel wakes it; this only
// bounds how late it notices a change that announces itself by no event (the session being
// disposed, the channel closing).
constexpr Ms kSenderRecheck{100};
constexpr Ms kChannelWaitLimit{15000};
constexpr Ms kChannelPoll{50};
constexpr Ms kAckWaitSmall{90000};
constexpr Ms kAckWaitLarge{180000};
constexpr qint64 kSpeedSampleMs = 500;
constexpr qint64 kPublishIntervalMs = 200;

const QString kTooManyFiles = QStringLiteral("too_many_files");
const QString kInsufficientSpace = QStringLiteral("insufficient_space");
const QString kFilesNotAllowed = QStringLiteral("files_not_allowed");

std::optional<DiskSpace> realDiskSpace(const QString& folder) {
  QStorageInfo storage(folder);
  if (!storage.isValid() || !storage.isReady()) return std::nullopt;
  return DiskSpace{storage.bytesAvailable(), storage.bytesTotal()};
}

// An error raised by the engine itself: its message is the bare failure code.
struct XferError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::optional<qint64> intField(const QJsonObject& message, const QString& key) {
  const QJsonValue v = message.value(key);
  if (v.isDouble()) {
    // A number a peer can write but no 64-bit index or size can hold (1e300, say) is no value
    // at all; converting it would be undefined.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    const double d = v.toDouble();
    if (!(d >= -limit && d < limit)) return std::nullopt;
    return qint64(d);
  }
  if (v.isString()) {
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// Lets other work of the loop run once.
Task<> yieldToLoop() {
  Completer<> turn;
  postToMainLoop([turn]() mutable { turn.complete(); });
  Task<> wait = turn.wait();
  co_await std::move(wait);
}

}  // namespace

struct FileTransfer::Incoming {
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

FileTransfer::FileTransfer(SessionContext& session, FileTransferOptions options)
    : _session(session), _options(std::move(options)) {}

FileTransfer::~FileTransfer() {
  for (auto& [id, file] : _incoming) cleanUp(*file);
}

bool FileTransfer::busy() const {
  if (_outgoingId) return true;
  const qint64 now = _session.clock().monotonicMs();
  for (const auto& [id, file] : _incoming)
    if (now - file->lastDataMs < kIncomingQuietMs) return true;
  return false;
}

bool FileTransfer::isValidTransferId(const QString& id) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return pattern.match(id).hasMatch();
}

QString FileTransfer::sanitizeName(const QString& name) {
  // Both separators count as directories, whatever the sending system was.
  QString base = name;
  const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) base = base.mid(cut + 1);
  QString out;
  out.reserve(base.size());
  for (const QChar c : base) {
    // Direction controls make "photo_gpj.exe" read as "photo_exe.jpg" in a file list.
    const char16_t u = c.unicode();
    if ((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f ||
        u == 0x061c)
      continue;
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("<>:\"/\\|?*").contains(c))
      out.append(QLatin1Char('_'));
    else
      out.append(c);
  }
  out = out.trimmed();
  if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
    return QStringLiteral("file.bin");
  return out;
}

QString FileTransfer::uniqueTargetFile(const QString& folder, const QString& name, qint64 nowUs) {
  const QDir dir(folder);
  const QString direct = dir.filePath(name);
  if (!QFileInfo::exists(direct)) return direct;
  // The extension is what follows the last dot, unless the dot starts the name.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? name.left(dot) : name;
  const QString ext = dot > 0 ? name.mid(dot) : QString();
  for (int n = 1; n <= 999; ++n) {
    const QString candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext));
    if (!QFileInfo::exists(candidate)) return candidate;
  }
  return dir.filePath(QStringLiteral("%1-%2%3").arg(base).arg(nowUs).arg(ext));
}

QString FileTransfer::formatSpeed(double bytesPerSecond) {
  if (bytesPerSecond >= 1048576.0)
    return QString::number(bytesPerSecond / 1048576.0, 'f', 1) + QStringLiteral(" MB/s");
  if (bytesPerSecond >= 1024.0)
    return QString::number(bytesPerSecond / 1024.0, 'f', 1) + QStringLiteral(" KB/s");
  return QString::number(bytesPerSecond, 'f', 0) + QStringLiteral(" B/s");
}

bool FileTransfer::isFinalRefusal(const QString& code) {
  return code == kTooManyFiles || code == kInsufficientSpace || code == kFilesNotAllowed;
}

QString FileTransfer::downloadDir() const {
  if (_options.downloadDir.isEmpty()) return defaultReceivedFilesDir();
  QDir().mkpath(_options.downloadDir);
  return _options.downloadDir;
}

// ---- Sender ----

Task<> FileTransfer::sendFile(QString path, bool quiet) {
  return _tasks.guard(_sendFile(std::move(path), quiet));
}

Task<> FileTransfer::_sendFile(QString path, bool quiet) {
  _cancelled = false;
  const QString baseName = QFileInfo(path).fileName();
  QString lastError;
  for (int attemptNo = 1; attemptNo <= attemptsPerFile; ++attemptNo) {
    if (_cancelled) {
      if (!quiet) publish(FileXferKind::cancelled, baseName);
      throw FileXferCancelled();
    }
    std::exception_ptr failure;
    bool cancelled = false;
    try {
      Task<> run = attempt(path);
      co_await std::move(run);
      co_return;
    } catch (const FileXferCancelled&) {
      cancelled = true;
    } catch (...) {
      failure = std::current_exception();
    }
    if (cancelled || _cancelled) {
      if (!quiet) publish(FileXferKind::cancelled, baseName);
      throw FileXferCancelled();
    }
    if (_session.isDisposed()) std::rethrow_exception(failure);
    lastError = errorText(failure);
    qDebug().noquote() << "[xfer] attempt" << attemptNo << "failed:" << lastError;
    if (isFinalRefusal(lastError)) break;
    if (attemptNo < attemptsPerFile) {
      Task<> pause = sleepFor(Ms(600 + 400 * (attemptNo - 1)), _session.clock());
      co_await std::move(pause);
    }
  }
  const QString code = lastError.isEmpty() ? QStringLiteral("send_failed") : lastError;
  if (!quiet) publish(FileXferKind::failed, baseName, code);
  throw XferError(code.toStdString());
}

Task<> FileTransfer::attempt(QString path) {
  const QString id = QStringLiteral("%1-%2").arg(_session.clock().epochMs() * 1000).arg(_attemptCounter++);
  _outgoingId = id;
  const QFileInfo info(path);
  const QString name = info.fileName();
  if (!info.isFile()) {
    _outgoingId.reset();
    throw XferError("file_not_found");
  }
  const qint64 size = info.size();

  Task<rtc::DataChannel*> channelWait = waitForChannel();
  co_await std::move(channelWait);
  resetProgress();
  qDebug().noquote() << "[xfer] send_start id=" + id + " name=" + name + " size=" + QString::number(size);
  QJsonObject start{{kType, control_type::fileStart},
                    {kId, id},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("size"), double(size)},
                    {QStringLiteral("chunkSize"), double(chunkBytes)},
                    {QStringLiteral("bin"), true}};
  sendMessage(start);
  _ackWaits[id] = Completer<AckResult>();
  _ackedIndex[id] = 0;
  // A refusal is kept only while this attempt may still look at it.
  struct ForgetRefusal {
    std::map<QString, QString>& refused;
    QString id;
    ~ForgetRefusal() { refused.erase(id); }
  } forgetRefusal{_refused, id};

  auto abortSend = [this, &id](const std::exception_ptr& error) {
    _ackWaits.erase(id);
    QString text = errorText(error);
    try {
      std::rethrow_exception(error);
    } catch (const FileXferCancelled&) {
      text = QStringLiteral("cancelled");
    } catch (...) {
    }
    if (!_session.isDisposed()) sendMessage({{kType, control_type::fileAbort}, {kId, id}, {kError, text}});
    _outgoingId.reset();
  };

  QString digest;
  {
    std::exception_ptr failure;
    try {
      Task<QString> chunks = sendChunks(path, id, name, size, 0, 0, true);
      digest = co_await std::move(chunks);
      if (_cancelled) throw FileXferCancelled();
      sendMessage({{kType, control_type::fileEnd}, {kId, id}, {QStringLiteral("sha256"), digest}});
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      abortSend(failure);
      std::rethrow_exception(failure);
    }
  }

  const Ms ackWait = size > largeFileBytes ? kAckWaitLarge : kAckWaitSmall;
  int resumeRounds = 0;
  for (;;) {
    auto waitIt = _ackWaits.find(id);
    if (waitIt == _ackWaits.end()) {
      _outgoingId.reset();
      throw XferError("file_nack");
    }
    Completer<AckResult> completer = waitIt->second;
    AckResult result;
    bool timedOut = false;
    try {
      Task<AckResult> wait = completer.wait(ackWait, _session.clock());
      result = co_await std::move(wait);
    } catch (const TimeoutError&) {
      timedOut = true;
    }
    _ackWaits.erase(id);
    _ackedIndex.erase(id);
    if (timedOut) {
      _outgoingId.reset();
      throw XferError("file_ack_timeout");
    }
    if (result.ok) {
      _outgoingId.reset();
      publish(FileXferKind::sent, name);
      co_return;
    }
    if (_cancelled || result.error == QLatin1String("cancelled")) {
      _outgoingId.reset();
      throw FileXferCancelled();
    }
    if (result.error == QLatin1String("incomplete") && result.resumeFrom && result.resumeIndex &&
        *result.resumeFrom >= 0 && *result.resumeFrom < size && *result.resumeIndex >= 0) {
      if (resumeRounds >= resumeRoundsPerAttempt) {
        _outgoingId.reset();
        throw XferError("file_resume_exhausted");
      }
      qDebug().noquote() << "[xfer] resume id=" + id + " from=" + QString::number(*result.resumeFrom);
      _ackWaits[id] = Completer<AckResult>();
      std::exception_ptr failure;
      try {
        Task<QString> chunks =
            sendChunks(path, id, name, size, *result.resumeIndex, *result.resumeFrom, false);
        co_await std::move(chunks);
        if (_cancelled) throw FileXferCancelled();
        sendMessage({{kType, control_type::fileEnd}, {kId, id}, {QStringLiteral("sha256"), digest}});
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        abortSend(failure);
        std::rethrow_exception(failure);
      }
      ++resumeRounds;
      continue;
    }
    _outgoingId.reset();
    throw XferError(result.error.value_or(QStringLiteral("file_nack")).toStdString());
  }
}

rtc::DataChannel* FileTransfer::currentChannel() const {
  if (_session.isDisposed()) return nullptr;
  rtc::DataChannel* channel = _session.transferChannel();
  return channel ? channel : _session.inputChannel();
}

bool FileTransfer::readyToSend(rtc::DataChannel* channel) const {
  // A channel still connecting counts as sendable for control messages, but the stack drops
  // what is handed to it before it opens: a file started then loses its "file_start".
  return channel && _session.isSendable(channel) && channel->readyState() == rtc::DataChannelState::Open;
}

Task<rtc::DataChannel*> FileTransfer::waitForChannel() {
  const qint64 deadline = _session.clock().monotonicMs() + kChannelWaitLimit.count();
  while (_session.clock().monotonicMs() < deadline && !_session.isDisposed()) {
    rtc::DataChannel* channel = currentChannel();
    if (readyToSend(channel)) co_return channel;
    Task<> poll = sleepFor(kChannelPoll, _session.clock());
    co_await std::move(poll);
  }
  rtc::DataChannel* channel = currentChannel();
  if (readyToSend(channel)) co_return channel;
  throw XferError("xfer_channel_closed");
}

Task<> FileTransfer::checkSending(const QString& id) {
  if (_session.isDisposed()) throw XferError("disposed");
  if (_cancelled) throw FileXferCancelled();
  // The receiver refused the file at its start: the rest of its chunks would only be dropped.
  if (auto it = _refused.find(id); it != _refused.end()) throw XferError(it->second.toStdString());
  rtc::DataChannel* channel = currentChannel();
  if (!channel || !_session.isSendable(channel)) throw XferError("xfer_channel_closed");
  co_return;
}

Task<> FileTransfer::waitForSenderWake(qint64 deadlineMs) {
  Completer<> wake = _senderWake;
  const qint64 leftMs = std::max<qint64>(1, deadlineMs - _session.clock().monotonicMs() + 1);
  const Ms limit(std::min<qint64>(kSenderRecheck.count(), leftMs));
  try {
    Task<> wait = wake.wait(limit, _session.clock());
    co_await std::move(wait);
  } catch (const TimeoutError&) {
  }
}

void FileTransfer::wakeSenders() {
  Completer<> woken = std::exchange(_senderWake, Completer<>());
  woken.complete();
}

Task<QString> FileTransfer::sendChunks(QString path, QString id, QString name, qint64 size, qint64 index,
                                       qint64 offset, bool hashing) {
  std::optional<RollingSha256> hash;
  if (hashing) hash.emplace();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
  if (offset > 0) {
    if (!file.seek(offset)) throw std::runtime_error(file.errorString().toStdString());
    _ackedIndex[id] = index;
  }
  Clock& clock = _session.clock();
  for (;;) {
    if (offset >= size) break;
    Task<> check = checkSending(id);
    co_await std::move(check);
    // One chunk read and hashed at a time keeps each turn of the loop short, however large the
    // file is.
    const QByteArray bytes = file.read(std::min(chunkBytes, size - offset));
    if (bytes.isEmpty()) break;
    if (hash) hash->add(bytes);

    qint64 deadline = clock.monotonicMs() + kWindowLimit.count();
    for (;;) {
      auto acked = _ackedIndex.find(id);
      const qint64 ackedIndex = acked == _ackedIndex.end() ? 0 : acked->second;
      if (index - ackedIndex < sendWindowChunks) break;
      Task<> check = checkSending(id);
      co_await std::move(check);
      if (clock.monotonicMs() > deadline) {
        rtc::DataChannel* channel = currentChannel();
        qDebug().noquote() << "[xfer] backpressure timeout id=" + id + " index=" + QString::number(index) +
                                  " acked=" + QString::number(ackedIndex) +
                                  " buffered=" + QString::number(channel ? channel->bufferedAmount() : 0);
        throw XferError("xfer_backpressure_timeout");
      }
      Task<> wake = waitForSenderWake(deadline);
      co_await std::move(wake);
    }
    deadline = clock.monotonicMs() + kBufferLimit.count();
    for (;;) {
      rtc::DataChannel* channel = currentChannel();
      if (!channel || channel->bufferedAmount() <= channelBufferLimitBytes) break;
      Task<> check = checkSending(id);
      co_await std::move(check);
      if (clock.monotonicMs() > deadline) throw XferError("xfer_backpressure_timeout");
      // Rare (the stack takes messages off this queue quickly), so a short poll costs little.
      // Waking on the channel's low-water event instead stalled the peer's acknowledgements
      // in the transfer benchmark.
      Task<> poll = sleepFor(kBufferPoll, clock);
      co_await std::move(poll);
    }
    rtc::DataChannel* channel = currentChannel();
    if (!channel || !_session.isSendable(channel)) throw XferError("xfer_channel_closed");
    if (!channel->sendBinary(FileChunkCodec::encode(bytes, id, quint64(index))))
      throw XferError("xfer_channel_closed");

    offset += bytes.size();
    publishProgress(offset, name, size > 0 ? int(offset * 100 / size) : 100, offset >= size, false);
    if (index % 4 == 3) {
      Task<> turn = yieldToLoop();
      co_await std::move(turn);
    }
    ++index;
  }
  if (offset != size) throw XferError("short_read");
  co_return hash ? hash->finishHex() : QString();
}

void FileTransfer::takeChunkAck(const QJsonObject& message) {
  const QString id = message.value(kId).toString();
  if (id.isEmpty()) return;
  const qint64 index = intField(message, kIndex).value_or(0);
  auto it = _ackedIndex.find(id);
  const qint64 old = it == _ackedIndex.end() ? 0 : it->second;
  if (it != _ackedIndex.end() && index <= old) return;
  if (it == _ackedIndex.end() && !_ackWaits.count(id)) return;  // not a transfer of ours
  _ackedIndex[id] = index;
  wakeSenders();
  qDebug().noquote() << "[xfer] chunk_ack id=" + id + " index=" + QString::number(index) + " (was " +
                            QString::number(old) + ")";
}

void FileTransfer::completeAck(const QString& id, AckResult result) {
  auto it = _ackWaits.find(id);
  if (it == _ackWaits.end()) return;
  Completer<AckResult> completer = it->second;
  _ackWaits.erase(it);
  completer.complete(std::move(result));
}

void FileTransfer::failPendingAcks(const QString& error) {
  auto waits = std::move(_ackWaits);
  _ackWaits.clear();
  for (auto& [id, completer] : waits) completer.complete(AckResult{false, error, std::nullopt, std::nullopt});
  wakeSenders();
}

void FileTransfer::cancelFileTransfer() {
  _cancelled = true;
  wakeSenders();
  if (_outgoingId) {
    const QString id = *_outgoingId;
    sendMessage({{kType, control_type::fileAbort}, {kId, id}, {kError, QStringLiteral("cancelled")}});
    completeAck(id, AckResult{false, QStringLiteral("cancelled"), std::nullopt, std::nullopt});
  }
  std::vector<std::shared_ptr<Incoming>> files;
  for (auto& [id, file] : _incoming) files.push_back(file);
  for (const auto& file : files) failIncoming(file, QStringLiteral("cancelled"));
}

// ---- Receiver ----

void FileTransfer::enqueueMessage(const QJsonObject& message) {
  if (_session.isDisposed()) return;
  (void)_receiveQueue.enqueue(handleMessage(message), "[xfer] message");
}

void FileTransfer::enqueueBinary(const QByteArray& frame) {
  if (_session.isDisposed()) return;
  (void)_receiveQueue.enqueue(handleBinary(frame), "[xfer] chunk");
}

Task<> FileTransfer::handleMessage(QJsonObject message) {
  const QString type = message.value(kType).toString();
  const QString id = message.value(kId).toString();
  if (id.isEmpty() || _session.isDisposed()) co_return;
  if (type == control_type::fileAck) {
    completeAck(id, AckResult{true, std::nullopt, std::nullopt, std::nullopt});
    co_return;
  }
  if (type == control_type::fileNack) {
    const QJsonValue error = message.value(kError);
    const QString code =
        error.isUndefined() || error.isNull() ? QStringLiteral("nack") : error.toVariant().toString();
    if (isFinalRefusal(code) && _ackWaits.count(id)) {
      _refused[id] = code;
      wakeSenders();
    }
    completeAck(id, AckResult{false, code, intField(message, QStringLiteral("resumeFrom")),
                              intField(message, QStringLiteral("resumeIndex"))});
    co_return;
  }
  // The id names a file on this disk, so only a plain token is taken.
  if (!isValidTransferId(id)) {
    if (type == control_type::fileStart || type == control_type::fileEnd)
      sendNack(id, QStringLiteral("bad_id"));
    co_return;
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
    if (it == _incoming.end() || it->second->failed) co_return;
    std::shared_ptr<Incoming> file = it->second;
    const QByteArray data =
        QByteArray::fromBase64(message.value(QStringLiteral("data")).toString().toLatin1());
    if (data.isEmpty()) co_return;
    try {
      acceptChunk(*file, intField(message, kIndex).value_or(file->nextIndex), data);
      publishProgress(
          file->bytesWritten, file->name,
          file->size <= 0 ? 100 : int(std::clamp<qint64>(file->bytesWritten * 100 / file->size, 0, 100)),
          false, true);
    } catch (const std::exception& e) {
      failIncoming(file, QString::fromUtf8(e.what()));
    }
  }
}

void FileTransfer::onStart(const QJsonObject& message, const QString& id) {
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
    publish(FileXferKind::failed, file->name, *refusal);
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
    publish(FileXferKind::failed, file->name, error);
    return;
  }
  file->lastDataMs = _session.clock().monotonicMs();
  _incoming[id] = file;
  qDebug().noquote() << "[xfer] recv_start id=" + id + " name=" + file->name +
                            " size=" + QString::number(file->size);
  resetProgress();
}

std::optional<QString> FileTransfer::refusalFor(qint64 size) const {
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

Task<> FileTransfer::handleBinary(QByteArray frame) {
  if (_session.isDisposed()) co_return;
  std::optional<FileChunkCodec::Chunk> chunk = FileChunkCodec::decode(frame);
  if (!chunk) co_return;
  auto it = _incoming.find(chunk->id);
  if (it == _incoming.end() || it->second->failed) co_return;
  std::shared_ptr<Incoming> file = it->second;
  try {
    acceptChunk(*file, chunk->index, chunk->payload);
    if (file->nextIndex - file->lastAckedIndex >= ackStepChunks) {
      sendMessage({{kType, control_type::fileChunkAck}, {kId, file->id}, {kIndex, double(file->nextIndex)}});
      file->lastAckedIndex = file->nextIndex;
    }
    const int percent =
        file->size <= 0 ? 100 : int(std::clamp<qint64>(file->bytesWritten * 100 / file->size, 0, 100));
    publishProgress(file->bytesWritten, file->name, percent,
                    file->size > 0 && file->bytesWritten >= file->size, true);
  } catch (const std::exception& e) {
    failIncoming(file, QString::fromUtf8(e.what()));
  }
}

void FileTransfer::acceptChunk(Incoming& file, qint64 index, const QByteArray& bytes) {
  if (file.failed) throw XferError("aborted");
  file.lastDataMs = _session.clock().monotonicMs();
  if (index < file.nextIndex) return;
  if (index > file.nextIndex) {
    if (int(file.waiting.size()) > maxWaitingChunks)
      throw XferError(QStringLiteral("out_of_order:%1/%2").arg(index).arg(file.nextIndex).toStdString());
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

void FileTransfer::writeBytes(Incoming& file, const QByteArray& bytes) {
  if (!bytes.isEmpty()) {
    // A size of 0 announces an empty file like any other size; it is no licence for more.
    if (bytes.size() > file.size - file.bytesWritten) throw XferError("overflow");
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

void FileTransfer::onEnd(const QJsonObject& message, const QString& id) {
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
      publish(FileXferKind::failed, file->name, QStringLiteral("hash_mismatch"));
      return;
    }
    const QString target =
        uniqueTargetFile(downloadDir(), sanitizeName(file->name), QDateTime::currentMSecsSinceEpoch() * 1000);
    if (!QFile::rename(file->partialPath, target)) throw std::runtime_error("rename_failed");
    _incoming.erase(id);
    sendMessage({{kType, control_type::fileAck}, {kId, id}});
    publishProgress(file->size, file->name, 100, true, true);
    publish(FileXferKind::saved, file->name, std::nullopt, target);
  } catch (const std::exception& e) {
    const QString error = QString::fromUtf8(e.what());
    file->failed = true;
    sendNack(id, error);
    cleanUp(*file);
    _incoming.erase(id);
    publish(FileXferKind::failed, file->name, error);
  }
}

void FileTransfer::failIncoming(const std::shared_ptr<Incoming>& file, const QString& reason) {
  if (file->failed) return;
  // The caller's reference may be the map's own entry, which the erase below destroys (a peer's
  // file_abort arrives that way): this copy keeps the file alive to the end.
  const std::shared_ptr<Incoming> keep = file;
  keep->failed = true;
  sendNack(keep->id, reason);
  cleanUp(*keep);
  if (auto it = _incoming.find(keep->id); it != _incoming.end() && it->second == keep) _incoming.erase(it);
  if (reason == QLatin1String("cancelled"))
    publish(FileXferKind::cancelled, keep->name);
  else
    publish(FileXferKind::failed, keep->name, reason);
}

void FileTransfer::cleanUp(Incoming& file) {
  if (!file.closed) {
    if (file.handle) file.handle->close();
    file.closed = true;
  }
  if (!file.partialPath.isEmpty() && QFileInfo::exists(file.partialPath)) QFile::remove(file.partialPath);
}

Task<> FileTransfer::cleanUpIncoming() {
  auto files = std::move(_incoming);
  _incoming.clear();
  for (auto& [id, file] : files) cleanUp(*file);
  co_return;
}

void FileTransfer::sendMessage(const QJsonObject& message) {
  _session.sendOnTransferPath(message);
}

void FileTransfer::sendNack(const QString& id, const QString& error) {
  sendMessage({{kType, control_type::fileNack}, {kId, id}, {kError, error}});
}

// ---- Progress ----

void FileTransfer::resetProgress() {
  _sampleMs = _session.clock().monotonicMs();
  _sampleBytes = 0;
  _speedText.clear();
}

void FileTransfer::publishProgress(qint64 bytesDone, const QString& name, int percent, bool forced,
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

void FileTransfer::publish(FileXferKind kind, const std::optional<QString>& name,
                           const std::optional<QString>& error, const std::optional<QString>& path) {
  FileXferEvent event;
  event.kind = kind;
  event.name = name;
  event.error = error;
  event.path = path;
  _session.publishFileEvent(event);
}

}  // namespace halvoren
