#pragma once

// moc cannot parse the coroutine headers; it needs only the declarations below.
#ifndef Q_MOC_RUN
#include "core/async/task.h"
#endif
#include "rtc/frame_source.h"
#include "rtc/rtc_types.h"

#include <QObject>

namespace halvoren::rtc {

// The sending side of a video transceiver (an RTCRtpSender). Owned by its PeerConnection.
// Loop thread.
class VideoSender : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~VideoSender() override = default;

  QString kind() const { return QStringLiteral("video"); }
  // The track being sent; nullptr after replaceSource(nullptr) or removal.
  virtual FrameSource* source() const = 0;

  // Encodings hold maxBitrateBps, maxFramerate, scaleResolutionDownBy and active; they are
  // applied to the running encoder without renegotiation. Throws RtcError on a closed
  // connection or an empty encodings list.
  virtual RtcSendParameters getParameters() const = 0;
  virtual Task<void> setParameters(RtcSendParameters parameters) = 0;

  // Switches the frames being sent to another track (any size) without renegotiation.
  virtual Task<void> replaceSource(FrameSource* source) = 0;

  // The encoder's next frame is a key frame.
  virtual void requestKeyFrame() = 0;

  // Frames and key frames the encoder produced so far.
  virtual qint64 framesEncoded() const = 0;
  virtual qint64 keyFramesEncoded() const = 0;
};

}  // namespace halvoren::rtc
