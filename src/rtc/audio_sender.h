#pragma once

#include <QObject>

namespace halvoren::rtc {

// The sending side of the audio transceiver: what the host's default output plays, as Opus.
// Owned by its PeerConnection; loop thread. The transceiver stays negotiated while capture is
// off: nothing is captured, encoded or sent until capture is turned on again.
class AudioSender : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~AudioSender() override = default;

  QString kind() const { return QStringLiteral("audio"); }
  virtual void setCapturing(bool on) = 0;
  virtual bool capturing() const = 0;
  // Opus bit rate; applied to the running encoder.
  virtual void setBitrate(int bitsPerSecond) = 0;
  // RTP packets handed to the connection so far (silence under DTX sends almost none).
  virtual qint64 packetsSent() const = 0;
  // Milliseconds of sound captured so far, silence included.
  virtual qint64 capturedMs() const = 0;
};

}  // namespace halvoren::rtc
