#pragma once

#include <QtGlobal>

#include <algorithm>

#include <gst/gst.h>

#include <atomic>
#include <memory>

namespace halvoren::rtc {

// Spreads the video's RTP packets over time instead of handing each frame to the network as one
// burst: a key frame or a full-screen change is a quarter of a second of bitrate, and sent at
// once it overflows a narrow path's queue (100 ms deep is common) although the average rate
// fits. A queue element holds the packets; a probe on its source pad lets each one go when a
// token bucket at rateFactor × the encoder's bitrate has room for it, with a burst budget of
// burstSeconds (at least burstBytes) so small frames still leave at once. Retransmissions are
// made later in the stack and are not held here.
class RtpPacer {
 public:
  // Fast enough that a frame the encoder's buffer allows (250 ms of bitrate) is out in under
  // 170 ms, slow enough that it does not fill a queue the average rate fits.
  static constexpr double rateFactor = 1.5;
  static constexpr double burstSeconds = 0.005;
  static constexpr int burstBytes = 3 * 1200;
  // What the queue holds before the encoder has to wait (a frame it then skips is newer).
  static constexpr guint64 maxQueuedNs = 500'000'000;

  // Adds the queue to bin. Link it between the payloader and the connection.
  RtpPacer(GstBin* bin, int bitrateBps);
  ~RtpPacer();
  RtpPacer(const RtpPacer&) = delete;
  RtpPacer& operator=(const RtpPacer&) = delete;

  GstElement* element() const { return _queue; }
  // Any thread: the encoder's bitrate the pace follows.
  void setBitrate(int bps) { _state->bitrateBps = std::max(1, bps); }
  // Any thread: a held packet goes at once, and so does everything after it (shutdown).
  void stop() { _state->stopped = true; }

 private:
  // What the probe uses. The probe owns a share of it, released by GStreamer only once no call
  // of the probe runs any more: a packet may still be waiting when the pacer goes away.
  struct State {
    std::atomic<int> bitrateBps{1};
    std::atomic<bool> stopped{false};
    // Streaming thread only.
    qint64 virtualUs = 0;    // when the bucket has sent everything booked so far
    bool repushing = false;  // a list's packets going through the probe one by one
    // How long a packet of this many bytes waits when offered at nowUs, booking it. Packets
    // are released in order, so a wait includes the ones before it.
    qint64 admit(qint64 nowUs, qsizetype bytes);
    void waitFor(qsizetype bytes);
  };
  static GstPadProbeReturn onData(GstPad* pad, GstPadProbeInfo* info, gpointer state);

  GstElement* _queue = nullptr;
  gulong _probe = 0;
  std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace halvoren::rtc
