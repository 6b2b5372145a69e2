#pragma once

#include "platform/desktop_capturer.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace halvoren {

// Consumes one PipeWire video node (a compositor's screen-cast stream) into a frame sink. The
// compositor paces the stream by damage, up to the frame rate asked for: an unchanged screen
// sends nothing, and the last picture is repeated for the encoder as on other backends.
//
// Runs a PipeWire thread loop that receives and converts the pictures, and a delivery thread
// that feeds the sink, with one slot between them: a sink slower than the screen sees only the
// newest picture.
class PipeWireCaptureStream final : public DesktopCaptureStream {
 public:
  struct Source {
    QString id;
    QString name;
    quint32 node = 0;
    int pixelWidth = 0;  // the stream's expected size, for the announced frame size
    int pixelHeight = 0;
    // A PipeWire connection to reach the node through (borrowed), or -1 for the user's daemon.
    int pipeWireFd = -1;
  };

  // nullptr when PipeWire cannot be reached. Frames of any other size the stream turns out to
  // carry are scaled to the announced size.
  static std::unique_ptr<PipeWireCaptureStream> start(const Source& source,
                                                      const CaptureConstraints& constraints,
                                                      CaptureFrameSink* sink);
  ~PipeWireCaptureStream() override;

  QString sourceId() const override;
  QString sourceName() const override;
  int frameWidth() const override;
  int frameHeight() const override;
  CaptureCounters counters() const override;
  void stop() override;

  struct Impl;

 private:
  explicit PipeWireCaptureStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> _impl;
};

}  // namespace halvoren
