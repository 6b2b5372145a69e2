#pragma once

#include "rtc/peer_connection_factory.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <thread>

namespace halvoren::rtc {

struct GstRtcOptions {
  // Receive jitter buffer in milliseconds: how long a packet that is missing is waited for
  // (its retransmission takes a round trip and the time to notice the gap). Packets that come
  // in order leave at once whatever this is, and the start does not wait for it either, so on
  // a clean link it costs nothing; on a lossy one a frame waits for its lost packet instead of
  // being dropped and freezing the picture until the next key frame.
  int jitterBufferLatencyMs = 200;
  // x264 worker threads. Tuned for zero latency they split each frame into slices, so they add
  // no frame of delay, but every one is woken and parked per frame: at 0 (1.5 per core) a
  // 15-core host spent over a third of its sharing CPU on that, while 1 and 2 cost the same.
  int encoderThreads = 2;
  // Bitrate until the first setParameters.
  int initialBitrateBps = 2'000'000;
  // Runs on the loop once a connection and its whole pipeline are gone. A reconnect frees
  // megabytes of media buffers all over the allocator's heap, which keeps them as free memory
  // unless told to give them back; the runner does that here.
  std::function<void()> afterConnectionDestroyed;

  // Where the host's sound comes from: "pulse" (the default output's monitor on a PulseAudio
  // server, PipeWire's included), "pipewire" (the default output captured on PipeWire itself),
  // or empty to pick whichever server this session runs.
  QString audioCaptureServer;
  // Opus frame length, 10 or 20 ms: 10 halves the packetisation wait for a few kbit/s more.
  int audioFrameMs = 10;
  // When set, decoded sound (S16LE, 48 kHz, interleaved stereo) goes here on a streaming
  // thread instead of to the output device, muting and volume applied.
  std::function<void(const QByteArray& pcm)> audioTap;
};

// Builds peer connections on GStreamer's webrtcbin. Initialises GStreamer on first use.
class GstPeerConnectionFactory : public PeerConnectionFactory {
 public:
  explicit GstPeerConnectionFactory(GstRtcOptions options = {});
  ~GstPeerConnectionFactory() override;
  std::unique_ptr<PeerConnection> create(const RtcConfiguration& configuration) override;

 private:
  GstRtcOptions _options;
  // Makes the process's DTLS certificate ahead of the first connection (see the constructor).
  std::thread _certificateWarmUp;
};

}  // namespace halvoren::rtc
