#include "services/session/file_sender.h"

#include "core/async/async_errors.h"
#include "core/async/error_text.h"
#include "core/async/loop_post.h"
#include "core/async/sleep.h"
#include "core/protocol/message_types.h"
#include "rtc/data_channel.h"
#include "services/session/chunk_read_ahead.h"
#include "services/session/file_xfer_error.h"
#include "services/session/session_context.h"
#include "services/session/transfer_progress.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace halvoren {

using namespace file_xfer;

namespace {

constexpr Ms kWindowLimit{60000};
constexpr Ms kBufferLimit{45000};
// A sender whose window is full sleeps until an acknowledgement or a cancel wakes it; this only
// bounds how late it notices a change that announces itself by no event (the session being
// disposed, the channel closing).
constexpr Ms kSenderRecheck{100};
constexpr Ms kChannelWaitLimit{15000};
constexpr Ms kChannelPoll{50};
constexpr Ms kAckWaitSmall{90000};
constexpr Ms kAckWaitLarge{180000};

// Lets other work of the loop run once.
Task<> yieldToLoop() {
  Completer<> turn;
  postToMainLoop([turn]() mutable { turn.complete(); });
  Task<> wait = turn.wait();
  co_await std::move(wait);
}

}  // namespace

FileSender::FileSender(SessionContext& session, TransferProgress& progress)
    : _session(session), _progress(progress) {}

FileSender::~FileSender() {
  QObject::disconnect(_lowWater);
}

Task<> FileSender::sendFile(QString path, bool quiet) {
  return _tasks.guard(_sendFile(std::move(path), quiet));
}

Task<> FileSender::_sendFile(QString path, bool quiet) {
  _cancelled = false;
  const QString baseName = QFileInfo(path).fileName();
  QString lastError;
  for (int attemptNo = 1; attemptNo <= attemptsPerFile; ++attemptNo) {
    if (_cancelled) {
      if (!quiet) _progress.announce(FileXferKind::cancelled, baseName);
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
      if (!quiet) _progress.announce(FileXferKind::cancelled, baseName);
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
  if (!quiet) _progress.announce(FileXferKind::failed, baseName, code);
  throw FileXferError(code.toStdString());
}

Task<> FileSender::attempt(QString path) {
  const QString id = QStringLiteral("%1-%2").arg(_session.clock().epochMs() * 1000).arg(_attemptCounter++);
  _outgoingId = id;
  const QFileInfo info(path);
  const QString name = info.fileName();
  if (!info.isFile()) {
    _outgoingId.reset();
    throw FileXferError("file_not_found");
  }
  const qint64 size = info.size();

  Task<rtc::DataChannel*> channelWait = waitForChannel();
  co_await std::move(channelWait);
  _progress.reset();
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
  _windows.insert_or_assign(id, SendWindow(sendWindowChunks, chunkBytes));
  // A refusal is kept only while this attempt may still look at it.
  struct ForgetRefusal {
    std::map<QString, QString>& refused;
    QString id;
    ~ForgetRefusal() { refused.erase(id); }
  } forgetRefusal{_refused, id};
  struct ForgetWindow {
    std::map<QString, SendWindow>& windows;
    QString id;
    ~ForgetWindow() { windows.erase(id); }
  } forgetWindow{_windows, id};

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

  const Ms ackWait = size > largeFileBytes ? kAckWaitLarge : kAckWaitSmall;
  // Each pass sends the chunks from where the receiver has them, then file_end with the whole
  // file's digest, which the first pass computes as it reads.
  QString digest;
  qint64 fromIndex = 0;
  qint64 fromOffset = 0;
  int resumeRounds = 0;
  for (;;) {
    std::exception_ptr failure;
    try {
      const bool hashing = digest.isEmpty();
      Task<QString> chunks = sendChunks(path, id, name, size, fromIndex, fromOffset, hashing);
      QString computed = co_await std::move(chunks);
      if (hashing) digest = computed;
      if (_cancelled) throw FileXferCancelled();
      sendMessage({{kType, control_type::fileEnd}, {kId, id}, {QStringLiteral("sha256"), digest}});
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      abortSend(failure);
      std::rethrow_exception(failure);
    }

    auto waitIt = _ackWaits.find(id);
    if (waitIt == _ackWaits.end()) {
      _outgoingId.reset();
      throw FileXferError("file_nack");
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
      throw FileXferError("file_ack_timeout");
    }
    if (result.ok) {
      _outgoingId.reset();
      _progress.announce(FileXferKind::sent, name);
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
        throw FileXferError("file_resume_exhausted");
      }
      qDebug().noquote() << "[xfer] resume id=" + id + " from=" + QString::number(*result.resumeFrom);
      _ackWaits[id] = Completer<AckResult>();
      fromIndex = *result.resumeIndex;
      fromOffset = *result.resumeFrom;
      ++resumeRounds;
      continue;
    }
    _outgoingId.reset();
    throw FileXferError(result.error.value_or(QStringLiteral("file_nack")).toStdString());
  }
}

rtc::DataChannel* FileSender::currentChannel() const {
  if (_session.isDisposed()) return nullptr;
  rtc::DataChannel* channel = _session.transferChannel();
  return channel ? channel : _session.inputChannel();
}

bool FileSender::readyToSend(rtc::DataChannel* channel) const {
  // A channel still connecting counts as sendable for control messages, but the stack drops
  // what is handed to it before it opens: a file started then loses its "file_start".
  return channel && _session.isSendable(channel) && channel->readyState() == rtc::DataChannelState::Open;
}

Task<rtc::DataChannel*> FileSender::waitForChannel() {
  const qint64 deadline = _session.clock().monotonicMs() + kChannelWaitLimit.count();
  while (_session.clock().monotonicMs() < deadline && !_session.isDisposed()) {
    rtc::DataChannel* channel = currentChannel();
    if (readyToSend(channel)) co_return channel;
    Task<> poll = sleepFor(kChannelPoll, _session.clock());
    co_await std::move(poll);
  }
  rtc::DataChannel* channel = currentChannel();
  if (readyToSend(channel)) co_return channel;
  throw FileXferError("xfer_channel_closed");
}

Task<> FileSender::checkSending(const QString& id) {
  if (_session.isDisposed()) throw FileXferError("disposed");
  if (_cancelled) throw FileXferCancelled();
  // The receiver refused the file at its start: the rest of its chunks would only be dropped.
  if (auto it = _refused.find(id); it != _refused.end()) throw FileXferError(it->second.toStdString());
  rtc::DataChannel* channel = currentChannel();
  if (!channel || !_session.isSendable(channel)) throw FileXferError("xfer_channel_closed");
  co_return;
}

Task<> FileSender::waitForSenderWake(qint64 deadlineMs) {
  Completer<> wake = _senderWake;
  const qint64 leftMs = std::max<qint64>(1, deadlineMs - _session.clock().monotonicMs() + 1);
  const Ms limit(std::min<qint64>(kSenderRecheck.count(), leftMs));
  try {
    Task<> wait = wake.wait(limit, _session.clock());
    co_await std::move(wait);
  } catch (const TimeoutError&) {
  }
}

void FileSender::wakeSenders() {
  Completer<> woken = std::exchange(_senderWake, Completer<>());
  woken.complete();
}

Task<QString> FileSender::sendChunks(QString path, QString id, QString name, qint64 size, qint64 index,
                                     qint64 offset, bool hashing) {
  if (offset > 0) _ackedIndex[id] = index;
  ChunkReadAhead reader(path, id, chunkBytes, size, index, offset, hashing);
  Clock& clock = _session.clock();
  for (;;) {
    if (offset >= size) break;
    Task<> check = checkSending(id);
    co_await std::move(check);
    Task<std::optional<ChunkReadAhead::Frame>> read = reader.next();
    std::optional<ChunkReadAhead::Frame> frame = co_await std::move(read);
    if (!frame) break;

    qint64 deadline = clock.monotonicMs() + kWindowLimit.count();
    for (;;) {
      auto acked = _ackedIndex.find(id);
      const qint64 ackedIndex = acked == _ackedIndex.end() ? 0 : acked->second;
      if (index - ackedIndex < windowChunks(id)) break;
      Task<> check = checkSending(id);
      co_await std::move(check);
      if (clock.monotonicMs() > deadline) {
        rtc::DataChannel* channel = currentChannel();
        qDebug().noquote() << "[xfer] backpressure timeout id=" + id + " index=" + QString::number(index) +
                                  " acked=" + QString::number(ackedIndex) +
                                  " buffered=" + QString::number(channel ? channel->bufferedAmount() : 0);
        throw FileXferError("xfer_backpressure_timeout");
      }
      Task<> wake = waitForSenderWake(deadline);
      co_await std::move(wake);
    }
    deadline = clock.monotonicMs() + kBufferLimit.count();
    for (;;) {
      rtc::DataChannel* channel = currentChannel();
      if (!channel || channel->bufferedAmount() <= channelBufferLimitBytes) break;
      watchBufferedAmount(channel);
      Task<> check = checkSending(id);
      co_await std::move(check);
      if (clock.monotonicMs() > deadline) throw FileXferError("xfer_backpressure_timeout");
      // The channel's low-water event wakes this wait the moment its queue drains to the limit.
      Task<> wake = waitForSenderWake(deadline);
      co_await std::move(wake);
    }
    rtc::DataChannel* channel = currentChannel();
    if (!channel || !_session.isSendable(channel)) throw FileXferError("xfer_channel_closed");
    if (!channel->sendBinary(frame->bytes)) throw FileXferError("xfer_channel_closed");
    if (auto w = _windows.find(id); w != _windows.end()) w->second.sent(index, clock.monotonicMs());

    offset += frame->payloadBytes;
    _progress.report(offset, name, size > 0 ? int(offset * 100 / size) : 100, offset >= size, false);
    if (index % 4 == 3) {
      Task<> turn = yieldToLoop();
      co_await std::move(turn);
    }
    ++index;
  }
  if (offset != size) throw FileXferError("short_read");
  co_return reader.digestHex();
}

qint64 FileSender::windowChunks(const QString& id) const {
  auto it = _windows.find(id);
  return it == _windows.end() ? sendWindowChunks : it->second.chunks();
}

void FileSender::watchBufferedAmount(rtc::DataChannel* channel) {
  if (_watched == channel) return;
  QObject::disconnect(_lowWater);
  _watched = channel;
  channel->setBufferedAmountLowThreshold(channelBufferLimitBytes);
  _lowWater = QObject::connect(channel, &rtc::DataChannel::bufferedAmountLow, [this] { wakeSenders(); });
}

void FileSender::takeChunkAck(const QJsonObject& message) {
  const QString id = message.value(kId).toString();
  if (id.isEmpty()) return;
  const qint64 index = intField(message, kIndex).value_or(0);
  auto it = _ackedIndex.find(id);
  const qint64 old = it == _ackedIndex.end() ? 0 : it->second;
  if (it != _ackedIndex.end() && index <= old) return;
  if (it == _ackedIndex.end() && !_ackWaits.count(id)) return;  // not a transfer of ours
  _ackedIndex[id] = index;
  if (auto w = _windows.find(id); w != _windows.end()) {
    // Only a receiver that says it takes more in flight gets more than the base window.
    if (const std::optional<qint64> allowed = intField(message, kWindow))
      w->second.allowUpTo(std::min(*allowed, maxWindowChunks));
    w->second.acknowledged(index, _session.clock().monotonicMs());
  }
  wakeSenders();
  qDebug().noquote() << "[xfer] chunk_ack id=" + id + " index=" + QString::number(index) + " (was " +
                            QString::number(old) + ")";
}

void FileSender::completeAck(const QString& id, AckResult result) {
  auto it = _ackWaits.find(id);
  if (it == _ackWaits.end()) return;
  Completer<AckResult> completer = it->second;
  _ackWaits.erase(it);
  completer.complete(std::move(result));
}

void FileSender::failPendingAcks(const QString& error) {
  auto waits = std::move(_ackWaits);
  _ackWaits.clear();
  for (auto& [id, completer] : waits) completer.complete(AckResult{false, error, std::nullopt, std::nullopt});
  wakeSenders();
}

void FileSender::cancel() {
  _cancelled = true;
  wakeSenders();
  if (_outgoingId) {
    const QString id = *_outgoingId;
    sendMessage({{kType, control_type::fileAbort}, {kId, id}, {kError, QStringLiteral("cancelled")}});
    completeAck(id, AckResult{false, QStringLiteral("cancelled"), std::nullopt, std::nullopt});
  }
}

void FileSender::takeAck(const QString& id) {
  completeAck(id, AckResult{true, std::nullopt, std::nullopt, std::nullopt});
}

void FileSender::takeNack(const QString& id, const QJsonObject& message) {
  const QJsonValue error = message.value(kError);
  const QString code =
      error.isUndefined() || error.isNull() ? QStringLiteral("nack") : error.toVariant().toString();
  if (isFinalRefusal(code) && _ackWaits.count(id)) {
    _refused[id] = code;
    wakeSenders();
  }
  completeAck(id, AckResult{false, code, intField(message, QStringLiteral("resumeFrom")),
                            intField(message, QStringLiteral("resumeIndex"))});
}

void FileSender::sendMessage(const QJsonObject& message) {
  _session.sendOnTransferPath(message);
}

}  // namespace halvoren
