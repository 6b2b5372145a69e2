#pragma once

#include <QObject>

namespace halvoren::rtc {

// The received audio track, decoded and played on the default output. Owned by its
// PeerConnection; loop thread.
class RemoteAudio : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~RemoteAudio() override = default;

  // Muted audio is still received and decoded (so unmuting is immediate), never played.
  virtual void setMuted(bool muted) = 0;
  virtual bool muted() const = 0;
  // 0..1.
  virtual void setVolume(double volume) = 0;
  virtual double volume() const = 0;
};

}  // namespace halvoren::rtc
