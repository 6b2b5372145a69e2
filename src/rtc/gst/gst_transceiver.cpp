/*
 * Wraps a webrtcbin transceiver behind the RtpTransceiver interface, together with the helpers
 * that name directions and recognise H.264. The mid and direction are read from the GObject on
 * each call, so they follow negotiation without a cached copy. Codec preferences are checked for
 * both roles but written only when there is no sender.
 */
#include "rtc/gst/gst_transceiver.h"

namespace halvoren::rtc {

QString transceiverDirectionName(GstWebRTCRTPTransceiverDirection direction) {
  switch (direction) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY:
      return QStringLiteral("sendonly");
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY:
      return QStringLiteral("recvonly");
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV:
      return QStringLiteral("sendrecv");
    default:
      return QStringLiteral("inactive");
  }
}

bool prefersH264(const QList<RtcCodecCapability>& codecs) {
  // MIME types are compared without regard to case. An empty list gives false, which makes
  // setCodecPreferences throw.
  for (const RtcCodecCapability& c : codecs)
    if (c.mimeType.compare(QLatin1String("video/H264"), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Takes a reference of its own, released in the destructor; the sender is only pointed to, and
// null marks a receiving transceiver.
GstTransceiver::GstTransceiver(GstWebRTCRTPTransceiver* transceiver, VideoSender* sender, QObject* parent)
    : RtpTransceiver(parent), _t(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver))), _sender(sender) {}

GstTransceiver::~GstTransceiver() {
  gst_object_unref(_t);
}

QString GstTransceiver::mid() const {
  // Stays null when no mid is set, which gives a null QString; g_free accepts null as well.
  gchar* mid = nullptr;
  g_object_get(_t, "mid", &mid, nullptr);
  const QString out = QString::fromUtf8(mid);
  g_free(mid);
  return out;
}

QString GstTransceiver::direction() const {
  GstWebRTCRTPTransceiverDirection d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
  g_object_get(_t, "direction", &d, nullptr);
  return transceiverDirectionName(d);
}

void GstTransceiver::setCodecPreferences(const QList<RtcCodecCapability>& codecs) {
  if (!prefersH264(codecs)) throw RtcError(QStringLiteral("no supported codec in the preferences"));
  // A sending branch offers exactly its encoder's caps already; a receiver must be told, or the
  // answer lists every offered codec.
  if (_sender) return;
  // The property holds its own reference to the caps, so the local one is dropped right after.
  GstCaps* caps = gst_caps_from_string(kH264RtpCaps);
  g_object_set(_t, "codec-preferences", caps, nullptr);
  gst_caps_unref(caps);
}

}  // namespace halvoren::rtc
