#pragma once

#include "rtc/rtc_types.h"

#include <QObject>

namespace halvoren::rtc {

class VideoSender;

// An RTCRtpTransceiver. Owned by its PeerConnection. Loop thread.
class RtpTransceiver : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~RtpTransceiver() override = default;

  virtual QString kind() const = 0;       // "video"
  virtual QString mid() const = 0;        // empty before negotiation
  virtual QString direction() const = 0;  // "sendonly", "recvonly", "sendrecv", "inactive"
  // The sender of a sending transceiver, nullptr on a receive-only one.
  virtual VideoSender* sender() const = 0;
  // Codecs not among the stack's capabilities are skipped; throws RtcError when none is left.
  virtual void setCodecPreferences(const QList<RtcCodecCapability>& codecs) = 0;
};

}  // namespace halvoren::rtc
