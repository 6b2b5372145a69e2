#pragma once

#include "rtc/video_frame.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <vector>

namespace halvoren::rtc {

// Receives frames from a FrameSource. consumeFrame runs on the producer's thread (a capture
// thread, a GStreamer streaming thread, the loop): it must copy or queue and return quickly.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void consumeFrame(const VideoFrame& frame) = 0;
};

// A video track: the producer pushes BGRx frames from any thread, every attached sink gets
// them. A desktop capturer, the test pattern and a peer connection's remote video all are
// FrameSources; senders and renderers attach to them as sinks.
class FrameSource : public QObject {
  Q_OBJECT
 public:
  explicit FrameSource(QString id = {}, QObject* parent = nullptr);
  ~FrameSource() override;

  QString id() const { return _id; }
  QString kind() const { return QStringLiteral("video"); }
  // The size of the last pushed frame (0 before the first); any thread.
  int frameWidth() const { return _width.load(); }
  int frameHeight() const { return _height.load(); }
  qint64 framesPushed() const { return _framesPushed.load(); }
  bool isEnded() const { return _ended.load(); }

  // Any thread. Frames pushed after stop() are dropped.
  void pushFrame(const VideoFrame& frame);

  // Any thread. After removeSink returns no delivery to that sink is in progress and none will
  // follow; a sink must not remove itself from inside consumeFrame.
  void addSink(FrameSink* sink);
  void removeSink(FrameSink* sink);

  // Asks the producer for at most fps frames a second (0: as many as it makes). True when it
  // will pace itself (holding a change until its slot rather than making a frame a sink would
  // have to drop); false when a sink that needs fewer frames must drop some. Any thread.
  // Delivers the last picture again now, for a receiver that can start only from a key frame
  // while the screen is not changing; nothing when there is none to repeat (the default).
  virtual void repeatLastFrame() {}
  virtual bool limitFrameRate(double fps) {
    (void)fps;
    return false;
  }

  // Ends the track: the producer is told to stop (onStop) and `ended` is emitted. Loop thread.
  void stop();

 signals:
  // Loop thread (posted), whenever the pushed frame size changes.
  void frameSizeChanged(int width, int height);
  void ended();

 protected:
  // Producers override to release their capture when the track is stopped.
  virtual void onStop() {}

 private:
  QString _id;
  QMutex _sinksLock;
  std::vector<FrameSink*> _sinks;
  std::atomic<int> _width{0};
  std::atomic<int> _height{0};
  std::atomic<qint64> _framesPushed{0};
  std::atomic<bool> _ended{false};
};

}  // namespace halvoren::rtc
