#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace halvoren {

// One shareable screen: `id` is what capture is started with (and what the injector binds to),
// `name` is shown to the user.
struct DesktopSourceInfo {
  QString id;
  QString name;

  bool operator==(const DesktopSourceInfo&) const = default;
};

// What a capture is asked for. The limits are maxima: a larger screen is scaled down to fit
// inside maxWidth × maxHeight keeping its aspect, a smaller one is sent at its own size.
struct CaptureConstraints {
  QString sourceId;  // empty or unknown: the first source
  int maxWidth = 1280;
  int maxHeight = 720;
  double frameRate = 15;
  bool drawCursor = false;  // the viewer draws its own pointer
  // While nothing on the screen changes, the last picture is handed on again this often so the
  // encoder keeps producing (cheap, nearly empty) frames and the far end can tell a static
  // screen from a dead one. 0 disables the repeat.
  int idleRepeatMs = 1000;
  // After the screen stops changing, the unchanged picture is handed on this many more times,
  // refineGapMs apart (never closer than the frame interval), so the encoder can spend the quiet
  // moment sharpening what it sent coarsely while the picture moved.
  int refineFrames = 2;
  int refineGapMs = 150;

  // Reads the capture-constraints map ("video" → "width", "height", "frameRate", "cursor",
  // "deviceId" → "exact"); missing values keep the defaults above.
  static CaptureConstraints fromMediaConstraints(const QVariantMap& constraints);
};

// One picture, always 32-bit BGRx, rows `stride` bytes apart. The buffer is implicitly shared,
// so handing it between threads copies nothing and every holder owns what it sees.
struct CapturedFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  QByteArray data;
  qint64 timestampUs = 0;  // steady clock
  bool repeat = false;     // the previous picture again, nothing changed on screen
  bool refine = false;     // one of the repeats right after a change (among the repeats too)
};

// Where a capture delivers. Called on the capture's own delivery thread, one frame at a time;
// it may take as long as encoding takes (the capture drops frames rather than queue them).
class CaptureFrameSink {
 public:
  virtual ~CaptureFrameSink() = default;
  virtual void deliverFrame(const CapturedFrame& frame) = 0;
};

struct CaptureCounters {
  quint64 grabs = 0;       // pictures read from the screen
  quint64 delivered = 0;   // frames handed to the sink (grabs and repeats)
  quint64 repeats = 0;     // repeats of an unchanged picture among them (idle and refining)
  quint64 dropped = 0;     // frames the sink was too slow for
  quint64 grabMicros = 0;  // wall time spent reading and converting pictures, all grabs together
};

// A running capture of one source. Destroying it stops it; after stop() returns no delivery is
// in progress and none follows, so the sink may be destroyed then.
class DesktopCaptureStream {
 public:
  virtual ~DesktopCaptureStream() = default;

  virtual QString sourceId() const = 0;
  virtual QString sourceName() const = 0;
  // Size of the delivered frames (after scaling); known from the start. Any thread.
  virtual int frameWidth() const = 0;
  virtual int frameHeight() const = 0;
  virtual CaptureCounters counters() const = 0;
  // Delivers at most fps frames a second from now on (0: the rate it was started with, which
  // is also the upper bound). A change that comes sooner is held and delivered when the gap
  // has passed, so a consumer that needs fewer frames asks here instead of dropping frames,
  // which would lose the change they carry. False when the stream cannot (then the consumer
  // must thin the frames itself). Any thread.
  virtual bool setMaxFrameRate(double fps) {
    (void)fps;
    return false;
  }
  virtual void stop() = 0;
};

// The desktop capturer of this platform. Loop thread.
class DesktopCapturer {
 public:
  virtual ~DesktopCapturer() = default;

  // Every screen, in a stable order (the injector's display order is the same). Throws
  // std::runtime_error when the desktop cannot be read.
  virtual std::vector<DesktopSourceInfo> listSources() = 0;

  // Starts capturing constraints.sourceId (the first screen when it is empty or unknown) into
  // sink, which must outlive the stream. Returns nullptr when the chosen screen has no picture
  // to give (no screen at all, or one of zero size); throws std::runtime_error when the desktop
  // cannot be read.
  virtual std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints& constraints,
                                                             CaptureFrameSink* sink) = 0;
};

}  // namespace halvoren
