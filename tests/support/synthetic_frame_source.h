#pragma once

#include "rtc/frame_source.h"

#include <QMutex>

#include <array>
#include <atomic>
#include <optional>
#include <thread>

namespace halvoren::rtc {

// A moving test pattern pushed from its own thread at a fixed rate. Every frame carries its
// sequence number in a strip of black/white cells along the top edge, so a receiver can tell
// which frame it decoded (and when it was sent) after encoding, scaling and decoding.
class SyntheticFrameSource : public FrameSource {
  Q_OBJECT
 public:
  SyntheticFrameSource(int width, int height, int fps, QString id = QStringLiteral("synthetic"),
                       QObject* parent = nullptr);
  ~SyntheticFrameSource() override;

  void start();
  // Frames after this call have the new size (a screen switch in miniature). Any thread.
  void setSize(int width, int height);
  // Rate change for the following frames. Any thread.
  void setFps(int fps);

  // Steady-clock microseconds at which the frame with this sequence number was pushed, while it
  // is among the last 4096 frames.
  std::optional<qint64> pushedAtUs(quint32 sequence) const;

  // Reads the sequence number back from a (possibly scaled and lossy-coded) frame; nothing when
  // the strip is not recognisable.
  static std::optional<quint32> readStamp(const VideoFrame& frame);
  static void writeStamp(VideoFrame& frame, quint32 sequence);

  static qint64 steadyNowUs();

 protected:
  void onStop() override;

 private:
  void run();
  VideoFrame render(quint32 sequence, int width, int height);

  std::atomic<int> _width;
  std::atomic<int> _height;
  std::atomic<int> _fps;
  std::atomic<bool> _running{false};
  std::thread _thread;
  mutable QMutex _timesLock;
  std::array<qint64, 4096> _pushedAt{};
  std::array<quint32, 4096> _pushedSeq{};
};

}  // namespace halvoren::rtc
