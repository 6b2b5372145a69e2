#pragma once

#include "rtc/audio_sender.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>

namespace halvoren::rtc {

// The sound server to capture from: "pulse" or "pipewire"; an empty choice picks the one this
// session runs (a PulseAudio socket, PipeWire's own included, wins over a bare PipeWire), and
// gives empty when there is none.
QString audioCaptureServerFor(const QString& configured, const QString& pulseServerEnv,
                              bool pulseSocketExists, bool pipewireSocketExists);

// appsrc → opusenc → rtpopuspay → webrtcbin inside the connection's pipeline, fed from a
// capture pipeline of its own (the default output's monitor) that exists only while capture
// is on, so turning sound off really stops capturing.
class GstAudioSender : public AudioSender {
  Q_OBJECT
 public:
  GstAudioSender(GstElement* pipeline, GstElement* webrtc, const GstRtcOptions& options, QObject* parent);
  ~GstAudioSender() override;

  void setCapturing(bool on) override;
  bool capturing() const override { return _capture != nullptr; }
  void setBitrate(int bitsPerSecond) override;
  qint64 packetsSent() const override { return _packets->load(); }
  qint64 capturedMs() const override { return _capturedBytes->load() / kBytesPerMs; }

  GstWebRTCRTPTransceiver* transceiver() const { return _transceiver; }
  // Stops capturing; loop thread, before the connection's pipeline stops.
  void detach();

 private:
  static constexpr qint64 kBytesPerMs = 48 * 2 * 2;  // 48 kHz, two channels of 16 bits
  struct CaptureHook {
    GstElement* appsrc;
    std::shared_ptr<std::atomic<qint64>> bytes;
  };
  static GstFlowReturn onCaptured(GstAppSink* sink, gpointer hook);

  GstRtcOptions _options;
  GstElement* _appsrc = nullptr;
  GstElement* _encoder = nullptr;
  GstWebRTCRTPTransceiver* _transceiver = nullptr;
  GstElement* _capture = nullptr;
  bool _detached = false;
  std::shared_ptr<std::atomic<qint64>> _packets = std::make_shared<std::atomic<qint64>>(0);
  std::shared_ptr<std::atomic<qint64>> _capturedBytes = std::make_shared<std::atomic<qint64>>(0);
};

}  // namespace halvoren::rtc
