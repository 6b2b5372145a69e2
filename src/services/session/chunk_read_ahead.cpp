#include "services/session/chunk_read_ahead.h"

#include "services/session/file_chunk_codec.h"
#include "services/session/rolling_sha256.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace halvoren {

ChunkReadAhead::ChunkReadAhead(QString path, QString id, qint64 chunkBytes, qint64 size, qint64 startIndex,
                               qint64 startOffset, bool hashing)
    : _path(std::move(path)),
      _id(std::move(id)),
      _chunkBytes(chunkBytes),
      _size(size),
      _startIndex(startIndex),
      _startOffset(startOffset),
      _hashing(hashing),
      _thread([this] { run(); }) {}

ChunkReadAhead::~ChunkReadAhead() {
  {
    std::lock_guard guard(_lock);
    _stopping = true;
  }
  _roomFreed.notify_all();
  _thread.join();
}

void ChunkReadAhead::run() {
  std::optional<RollingSha256> hash;
  if (_hashing) hash.emplace();
  QString error;
  QFile file(_path);
  if (!file.open(QIODevice::ReadOnly) || (_startOffset > 0 && !file.seek(_startOffset)))
    error = file.errorString();
  qint64 offset = _startOffset;
  qint64 index = _startIndex;
  while (error.isEmpty() && offset < _size) {
    {
      std::unique_lock guard(_lock);
      _roomFreed.wait(guard, [this] { return _stopping || _queuedBytes < aheadBytes; });
      if (_stopping) return;
    }
    const qint64 want = std::min(_chunkBytes, _size - offset);
    Frame frame{FileChunkCodec::header(_id, quint64(index)), 0};
    const qsizetype headerSize = frame.bytes.size();
    frame.bytes.resize(headerSize + want);
    const qint64 got = file.read(frame.bytes.data() + headerSize, want);
    if (got < 0) {
      error = file.errorString();
      break;
    }
    if (got == 0) break;
    frame.bytes.resize(headerSize + got);
    frame.payloadBytes = got;
    if (hash) hash->add(frame.bytes.constData() + headerSize, got);
    offset += got;
    ++index;
    std::optional<Completer<>> wake;
    {
      std::lock_guard guard(_lock);
      _queuedBytes += got;
      _frames.push_back(std::move(frame));
      wake = std::exchange(_frameReady, std::nullopt);
    }
    if (wake) wake->completeFromAnyThread();
  }
  std::optional<Completer<>> wake;
  {
    std::lock_guard guard(_lock);
    _error = error;
    if (hash && error.isEmpty()) _digest = hash->finishHex();
    _finished = true;
    wake = std::exchange(_frameReady, std::nullopt);
  }
  if (wake) wake->completeFromAnyThread();
}

Task<std::optional<ChunkReadAhead::Frame>> ChunkReadAhead::next() {
  for (;;) {
    Completer<> ready;
    {
      std::lock_guard guard(_lock);
      if (!_frames.empty()) {
        Frame frame = std::move(_frames.front());
        _frames.pop_front();
        _queuedBytes -= frame.payloadBytes;
        _roomFreed.notify_one();
        co_return frame;
      }
      if (_finished) {
        if (!_error.isEmpty()) throw std::runtime_error(_error.toStdString());
        co_return std::nullopt;
      }
      _frameReady = ready;
    }
    Task<> wait = ready.wait();
    co_await std::move(wait);
  }
}

QString ChunkReadAhead::digestHex() const {
  std::lock_guard guard(_lock);
  return _digest;
}

}  // namespace halvoren
