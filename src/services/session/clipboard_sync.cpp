#include "services/session/clipboard_sync.h"

#include "core/async/sleep.h"
#include "core/protocol/message_types.h"
#include "rtc/data_channel.h"
#include "services/session/file_xfer_event.h"
#include "services/session/session_context.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace halvoren {

namespace {

const QString kText = QStringLiteral("text");
const QString kPng = QStringLiteral("png");

// What the transfer channel may hold before the next part waits, as for file chunks.
constexpr quint64 kChannelRoomBytes = 524288;
constexpr Ms kRoomPoll{5};
constexpr Ms kRoomLimit{45000};

std::optional<qint64> wholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (!(d >= 0 && d <= double(ClipboardSync::maxPartedItemBytes)) || d != double(qint64(d)))
    return std::nullopt;
  return qint64(d);
}

// An exception_ptr can only be read by rethrowing it. A null pointer and exceptions not derived
// from std::exception both give the fallback text.
QString describe(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

}  // namespace

ClipboardSync::ClipboardSync(SessionContext& session, ClipboardBridge& bridge, ClipboardSyncOptions options)
    : _session(session), _bridge(bridge), _options(std::move(options)) {}

ClipboardSync::~ClipboardSync() = default;

void ClipboardSync::startPoll() {
  _poll.cancel();
  spawn(_tasks, _baselineAndPoll(), "[clip] poll start");
}

void ClipboardSync::cancelPoll() {
  _poll.cancel();
}

Task<> ClipboardSync::_baselineAndPoll() {
  // What is on the clipboard when the connection comes up was not copied for the peer.
  try {
    const ClipboardSnapshot baseline = co_await _bridge.read();
    _lastFingerprint = baseline.fingerprint();
    if (baseline.text && !baseline.text->isEmpty()) _lastText = *baseline.text;
    if (baseline.png && !baseline.png->isEmpty()) _lastImageKey = clipboardImageKey(*baseline.png);
  } catch (...) {
  }
  if (_session.isDisposed()) co_return;
  _announce();
  _poll.cancel();
  _poll = _session.clock().every(pollInterval, [this] {
    if (_session.isDisposed()) return;
    // The first announcement may have gone before the channel was open.
    if (!_peerTakesParts && _announceTicksLeft > 0) {
      --_announceTicksLeft;
      _announce();
    }
    if (!_autoSync()) return;
    // Ticks may overlap while one is still sending files; the fingerprint set before a push's
    // first wait keeps the next tick from sending the same content again.
    spawn(_tasks, _tick(), "[clip] tick");
  });
}

Task<> ClipboardSync::_tick() {
  try {
    ClipboardSnapshot snapshot = co_await _bridge.read();
    if (_session.isDisposed()) co_return;
    // Not forced and without files: unchanged content ends at the fingerprint check, and copied
    // files are left for an explicit sync.
    co_await _push(std::move(snapshot), false, false);
  } catch (...) {
    qDebug().noquote() << "[clip] poll tick failed:" << describe(std::current_exception());
  }
}

Task<> ClipboardSync::_syncClipboardFromLocal() {
  ClipboardSnapshot snapshot = co_await _bridge.read();
  if (_session.isDisposed()) co_return;
  // Forced because a tick may already have recorded this fingerprint without sending the copied
  // files; an unforced push would then return at once.
  co_await _push(std::move(snapshot), true, true);
}

Task<> ClipboardSync::_sendClipboardText(QString text) {
  Task<> send = _sendText(std::move(text));
  co_await std::move(send);
}

Task<> ClipboardSync::_sendText(QString text) {
  if (text.isEmpty() || _lastText == text) co_return;
  _lastText = text;
  const QJsonObject message{{QStringLiteral("type"), control_type::clipboard},
                            {QStringLiteral("text"), text}};
  // UTF-8 never takes fewer bytes than UTF-16 code units, so a text with more units than the
  // limit is too long without serialising it.
  const bool fitsMessage =
      text.size() <= maxChannelMessageBytes &&
      QJsonDocument(message).toJson(QJsonDocument::Compact).size() <= maxChannelMessageBytes;
  if (fitsMessage) {
    _session.sendOnTransferPath(message);
    co_return;
  }
  // The stack would refuse the message, so the text goes the way a large image goes.
  const QByteArray utf8 = text.toUtf8();
  if (_peerTakesParts && utf8.size() <= maxPartedItemBytes) {
    Task<> parts = _sendParts(utf8, kText);
    co_await std::move(parts);
    co_return;
  }
  qDebug().noquote() << "[clip] text of" << utf8.size()
                     << "bytes exceeds one channel message: sent as a file";
  Task<> sendFile = _sendAsTemporaryFile(utf8, QStringLiteral("txt"));
  co_await std::move(sendFile);
}

Task<> ClipboardSync::_push(ClipboardSnapshot snapshot, bool allowFiles, bool force) {
  if (snapshot.isEmpty()) co_return;
  const QString fingerprint = snapshot.fingerprint();
  if (!force && _lastFingerprint == fingerprint) co_return;
  _lastFingerprint = fingerprint;

  if (snapshot.text && !snapshot.text->isEmpty()) {
    Task<> sendText = _sendText(*snapshot.text);
    co_await std::move(sendText);
    if (_session.isDisposed()) co_return;
  }

  if (snapshot.png && !snapshot.png->isEmpty()) {
    const QString key = clipboardImageKey(*snapshot.png);
    if (force || _lastImageKey != key) {
      _lastImageKey = key;
      const QJsonObject message{{QStringLiteral("type"), control_type::clipboardImage},
                                {QStringLiteral("mime"), QStringLiteral("image/png")},
                                {QStringLiteral("data"), QString::fromLatin1(snapshot.png->toBase64())}};
      const bool fitsMessage =
          snapshot.png->size() <= maxMessageImageBytes &&
          QJsonDocument(message).toJson(QJsonDocument::Compact).size() <= maxChannelMessageBytes;
      if (fitsMessage) {
        _session.sendOnTransferPath(message);
      } else if (_peerTakesParts && snapshot.png->size() <= maxPartedItemBytes) {
        Task<> parts = _sendParts(*snapshot.png, kPng);
        co_await std::move(parts);
        if (_session.isDisposed()) co_return;
      } else {
        Task<> sendImage = _sendAsTemporaryFile(*snapshot.png, QStringLiteral("png"));
        co_await std::move(sendImage);
        if (_session.isDisposed()) co_return;
      }
    }
  }

  if (!allowFiles) co_return;
  for (const QString& path : snapshot.filePaths) {
    if (_session.isDisposed()) co_return;
    if (!QFileInfo(path).isFile()) continue;
    try {
      co_await _sendFile(path);
    } catch (...) {
      qDebug().noquote() << "[clip] copied file not sent:" << describe(std::current_exception());
    }
  }
}

Task<> ClipboardSync::_sendAsTemporaryFile(QByteArray bytes, QString extension) {
  // Other users of the machine share the temporary folder. The copy lives in a folder of its
  // own that only this user may enter (QTemporaryDir makes it 0700), in a file only this user
  // may read, and both go when the send ends, however it ends.
  QTemporaryDir folder(QDir(_tempDir()).filePath(QStringLiteral("halvoren-clip-XXXXXX")));
  if (!folder.isValid()) throw std::runtime_error("clipboard_file_not_written");
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const QString path =
      folder.filePath(QStringLiteral("halvoren-clip-%1.%2")
                          .arg(std::chrono::duration_cast<std::chrono::microseconds>(now).count())
                          .arg(extension));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.flush())
      throw std::runtime_error("clipboard_file_not_written");
  }
  co_await _sendFile(path);
}

Task<> ClipboardSync::_sendParts(QByteArray bytes, QString kind) {
  const QString id = QStringLiteral("c%1").arg(++_partedItems);
  qDebug().noquote() << "[clip]" << kind << "of" << bytes.size() << "bytes sent in parts";
  for (qsizetype offset = 0; offset < bytes.size(); offset += partBytes) {
    Task<> room = _waitForChannelRoom();
    co_await std::move(room);
    if (_session.isDisposed()) co_return;
    const QByteArray piece = bytes.mid(offset, partBytes);
    _session.sendOnTransferPath({{QStringLiteral("type"), control_type::clipboardPart},
                                 {QStringLiteral("id"), id},
                                 {QStringLiteral("kind"), kind},
                                 {QStringLiteral("total"), double(bytes.size())},
                                 {QStringLiteral("offset"), double(offset)},
                                 {QStringLiteral("data"), QString::fromLatin1(piece.toBase64())}});
  }
}

Task<> ClipboardSync::_waitForChannelRoom() {
  // The session drops what no channel takes, so parts wait for the buffer as file chunks do.
  Clock& clock = _session.clock();
  const qint64 deadline = clock.monotonicMs() + kRoomLimit.count();
  for (;;) {
    if (_session.isDisposed()) co_return;
    rtc::DataChannel* channel = _session.transferChannel();
    if (!channel || channel->bufferedAmount() <= kChannelRoomBytes) co_return;
    if (clock.monotonicMs() > deadline) throw std::runtime_error("clipboard_send_stalled");
    Task<> poll = sleepFor(kRoomPoll, clock);
    co_await std::move(poll);
  }
}

void ClipboardSync::_announce() {
  _session.sendOnTransferPath(
      {{QStringLiteral("type"), control_type::clipboardCaps}, {QStringLiteral("large"), true}});
}

void ClipboardSync::takeMessage(const QJsonObject& message) {
  const QString type = message.value(QStringLiteral("type")).toString();
  if (type == control_type::clipboardCaps) {
    if (message.value(QStringLiteral("large")) != QJsonValue(true)) return;
    _peerTakesParts = true;
    // Our own announcement may have been lost before the channel opened; one answer is enough.
    if (!_answeredPeer) {
      _answeredPeer = true;
      _announce();
    }
  } else if (type == control_type::clipboardPart) {
    if (!_autoSync()) return;
    _takePart(message);
  }
}

void ClipboardSync::_takePart(const QJsonObject& message) {
  const QString id = message.value(QStringLiteral("id")).toString();
  const QString kind = message.value(QStringLiteral("kind")).toString();
  const std::optional<qint64> total = wholeNumber(message.value(QStringLiteral("total")));
  const std::optional<qint64> offset = wholeNumber(message.value(QStringLiteral("offset")));
  const QByteArray::FromBase64Result data = QByteArray::fromBase64Encoding(
      message.value(QStringLiteral("data")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  const bool wellFormed = !id.isEmpty() && id.size() <= 64 && (kind == kText || kind == kPng) && total &&
                          *total > 0 && offset && data && !data.decoded.isEmpty();
  if (!wellFormed) {
    _assembly.reset();
    return;
  }
  if (*offset == 0) _assembly = Assembly{id, kind, *total, {}};
  // Parts come in order on the reliable channel; anything else ends the item.
  if (!_assembly || _assembly->id != id || _assembly->kind != kind || _assembly->total != *total ||
      _assembly->bytes.size() != *offset || data.decoded.size() > *total - *offset) {
    _assembly.reset();
    return;
  }
  _assembly->bytes += data.decoded;
  if (_assembly->bytes.size() < _assembly->total) return;
  const Assembly done = std::move(*_assembly);
  _assembly.reset();
  if (done.kind == kText)
    applyRemoteText(QString::fromUtf8(done.bytes));
  else
    _takeRemotePng(done.bytes);
}

Task<> ClipboardSync::_sendFile(QString path) {
  FileTransferHook* files = _session.fileSender();
  if (!files) throw std::runtime_error("file_transfer_unavailable");
  co_await files->sendFile(path, true);
}

void ClipboardSync::applyRemoteText(const QString& text) {
  if (text.isEmpty() || !_autoSync()) return;
  // Remembered before the write, so the next tick sees the peer's text as already known.
  _lastText = text;
  ClipboardSnapshot only;
  only.text = text;
  _lastFingerprint = only.fingerprint();
  spawn(_tasks, _applyText(text), "[clip] apply text");
}

Task<> ClipboardSync::_applyText(QString text) {
  ClipboardSnapshot only;
  only.text = text;
  try {
    co_await _bridge.write(only);
  } catch (...) {
    qDebug().noquote() << "[clip] remote text not applied:" << describe(std::current_exception());
    co_return;
  }
  if (_session.isDisposed()) co_return;
  FileXferEvent event;
  event.kind = FileXferKind::clipboardReceived;
  _session.publishFileEvent(event);
}

void ClipboardSync::applyRemoteImage(const QJsonObject& message) {
  const QString data = message.value(QStringLiteral("data")).toString();
  if (data.isEmpty()) return;
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty() || !_autoSync()) return;
  _takeRemotePng(decoded.decoded);
}

void ClipboardSync::_takeRemotePng(const QByteArray& png) {
  const qint64 now = _session.clock().monotonicMs();
  while (!_receivedImageMs.empty() && now - _receivedImageMs.front() >= 60000) _receivedImageMs.pop_front();
  if (int(_receivedImageMs.size()) >= maxReceivedImagesPerMinute) {
    qDebug().noquote() << "[clip] remote image dropped: more than" << maxReceivedImagesPerMinute
                       << "this minute";
    return;
  }
  _receivedImageMs.push_back(now);
  _lastImageKey = clipboardImageKey(png);
  ClipboardSnapshot only;
  only.png = png;
  _lastFingerprint = only.fingerprint();
  spawn(_tasks, _applyImage(png), "[clip] apply image");
}

Task<> ClipboardSync::_applyImage(QByteArray png) {
  try {
    ClipboardSnapshot only;
    only.png = png;
    co_await _bridge.write(only);
    if (_session.isDisposed()) co_return;
    const QString dir = _downloadDir();
    if (dir.isEmpty()) throw std::runtime_error("no_download_folder");
    const QString path =
        QDir(dir).filePath(QStringLiteral("clipboard-%1.png").arg(_session.clock().epochMs()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
      throw std::runtime_error("clipboard_image_not_saved");
  } catch (...) {
    qDebug().noquote() << "[clip] remote image not applied:" << describe(std::current_exception());
    co_return;
  }
  FileXferEvent event;
  event.kind = FileXferKind::clipboardReceived;
  _session.publishFileEvent(event);
}

QString ClipboardSync::_tempDir() const {
  return _options.tempDir.isEmpty() ? QDir::tempPath() : _options.tempDir;
}

QString ClipboardSync::_downloadDir() const {
  // The callback is asked anew for each image, so a folder changed during the session applies to
  // the next one.
  return _options.downloadDir ? _options.downloadDir() : defaultReceivedFilesDir();
}

}  // namespace halvoren
