#pragma once

#include "core/async/completer.h"
#include "core/async/task.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace halvoren {

// Reads a file ahead of its sender on a thread of its own: each chunk is read straight into a
// ready chunk frame (header, then payload) and, on a first pass, fed to the file's SHA-256 in
// order, so the event loop only hands finished frames to the channel. At most a few megabytes
// wait read; destroying the reader stops and joins its thread.
class ChunkReadAhead {
 public:
  struct Frame {
    QByteArray bytes;  // the whole frame
    qint64 payloadBytes = 0;
  };

  static constexpr qint64 aheadBytes = 4LL << 20;

  ChunkReadAhead(QString path, QString id, qint64 chunkBytes, qint64 size, qint64 startIndex,
                 qint64 startOffset, bool hashing);
  ~ChunkReadAhead();
  ChunkReadAhead(const ChunkReadAhead&) = delete;
  ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

  // The next frame in index order; nothing at the end of the file (or of what it held: a file
  // that shrank ends early). Throws the file's error text when it cannot be opened or read.
  Task<std::optional<Frame>> next();
  // The hex SHA-256 of everything read, once next() gave nothing; empty without hashing.
  QString digestHex() const;

 private:
  void run();

  const QString _path;
  const QString _id;
  const qint64 _chunkBytes;
  const qint64 _size;
  const qint64 _startIndex;
  const qint64 _startOffset;
  const bool _hashing;

  mutable std::mutex _lock;
  std::condition_variable _roomFreed;
  std::deque<Frame> _frames;
  qint64 _queuedBytes = 0;
  bool _finished = false;
  bool _stopping = false;
  QString _error;
  QString _digest;
  // Set while the loop waits for a frame; the reader completes it from its thread.
  std::optional<Completer<>> _frameReady;
  std::thread _thread;  // last: started once everything above exists
};

}  // namespace halvoren
