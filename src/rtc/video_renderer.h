#pragma once

#include "rtc/frame_source.h"

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <optional>

namespace halvoren::rtc {

// Shows one video track: takes frames from the attached FrameSource on whatever thread produces
// them and hands the loop the newest one. Only the latest frame is kept (a queue of one): a
// view that cannot keep up should skip to the present, never fall behind it.
class VideoRenderer : public QObject, public FrameSink {
  Q_OBJECT
 public:
  explicit VideoRenderer(QObject* parent = nullptr);
  ~VideoRenderer() override;

  // Loop thread. Idempotent; dispose() detaches and stops all further signals.
  void initialize();
  void dispose();
  bool isInitialized() const { return _initialized; }

  // Loop thread. Replaces the previous source; nullptr detaches.
  void attach(FrameSource* source);
  FrameSource* source() const { return _source; }

  // Loop thread: the newest frame not yet taken, if any.
  std::optional<VideoFrame> takeFrame();
  // Loop thread: the last frame delivered, taken or not.
  std::optional<VideoFrame> lastFrame() const;

  int frameWidth() const { return _width; }
  int frameHeight() const { return _height; }
  // Frames that reached the renderer / were replaced before the loop took them.
  qint64 framesReceived() const { return _framesReceived.load(); }
  qint64 framesDropped() const { return _framesDropped.load(); }

  void consumeFrame(const VideoFrame& frame) override;

 signals:
  // A new frame waits in takeFrame(); emitted once per batch of frames, not per frame.
  void frameReady();
  // The size of the rendered video changed (first frame included).
  void frameSizeChanged(int width, int height);

 private:
  void deliverPending();

  bool _initialized = false;
  bool _disposed = false;
  QPointer<FrameSource> _source;
  mutable QMutex _lock;
  std::optional<VideoFrame> _pending;
  std::optional<VideoFrame> _last;
  bool _postQueued = false;
  int _width = 0;
  int _height = 0;
  std::atomic<qint64> _framesReceived{0};
  std::atomic<qint64> _framesDropped{0};
};

}  // namespace halvoren::rtc
