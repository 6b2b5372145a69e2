#pragma once

#include "rtc/rtp_transceiver.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace halvoren::rtc {

// The standard direction name of a webrtcbin transceiver direction ("sendonly", "recvonly",
// "sendrecv", "inactive"; anything else counts as inactive).
QString transceiverDirectionName(GstWebRTCRTPTransceiverDirection direction);

// The caps webrtcbin needs on a receiving transceiver to answer with H.264 alone.
inline constexpr const char* kH264RtpCaps =
    "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000";

// True when codecs names H.264, the one codec this stack sends and receives.
bool prefersH264(const QList<RtcCodecCapability>& codecs);

// A webrtcbin video transceiver; holds one reference to it. Loop thread.
class GstTransceiver : public RtpTransceiver {
 public:
  GstTransceiver(GstWebRTCRTPTransceiver* transceiver, VideoSender* sender, QObject* parent);
  ~GstTransceiver() override;

  QString kind() const override { return QStringLiteral("video"); }
  QString mid() const override;
  QString direction() const override;
  VideoSender* sender() const override { return _sender; }
  void setCodecPreferences(const QList<RtcCodecCapability>& codecs) override;

 private:
  GstWebRTCRTPTransceiver* _t;
  VideoSender* _sender;
};

}  // namespace halvoren::rtc
