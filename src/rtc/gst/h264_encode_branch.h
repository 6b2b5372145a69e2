#pragma once

#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/gst/gst_ref.h"

#include <QByteArray>
#include <QtGlobal>

#include <gst/gst.h>

#include <atomic>
#include <memory>

namespace halvoren::rtc {

// What x264enc is set to so that a frame following the previous one by frameSeconds gets that
// much time's worth of bitsPerSecond, and no frame more than bufferSeconds of it. x264 counts
// every frame as 1/declaredFps seconds of its bitrate; scaling the bitrate by the real duration
// makes its average and its buffer follow real time at any frame rate: a refinement frame 150 ms
// after a change gets 150 ms of bits, not 33.
struct EncoderRate {
  guint kbps = 0;
  guint vbvMs = 0;
  bool operator==(const EncoderRate&) const = default;
};
EncoderRate encoderRateFor(int bitsPerSecond, double frameSeconds, double bufferSeconds = 0.25);

// The encoding half of a video sender: appsrc → videoconvert → x264enc → H.264 caps, with the
// encoder settings every sender uses. BGRx pictures go in and are scaled and converted to I420
// on the pushing thread, which keeps the pipeline's converter a pass-through; the encoded
// stream leaves from output(). The video sender links it on to its payloader and the capture
// benchmark to a counting sink, so the figure the benchmark reports is what a sharing host pays.
class H264EncodeBranch {
 public:
  // Adds the elements to bin and links them. Throws RtcError when an element is missing or
  // the elements do not link.
  H264EncodeBranch(GstBin* bin, const GstRtcOptions& options);
  ~H264EncodeBranch();
  H264EncodeBranch(const H264EncodeBranch&) = delete;
  H264EncodeBranch& operator=(const H264EncodeBranch&) = delete;

  // The last element; link it onward before syncStateWithParent.
  GstElement* output() const { return _h264Caps.get(); }
  // Brings every element to the bin's state (for a branch added to a playing pipeline).
  void syncStateWithParent();

  // The caps always declare this rate, so a change of the frame rate never restarts the
  // encoder (a restart costs a key frame); the rate control learns each frame's real duration
  // from the bitrate it is given instead (see encoderRateFor).
  static constexpr int declaredFps = 30;
  // A frame's budget never spans more than this much time: the wire was idle that long, but a
  // frame that large would arrive as one long burst.
  static constexpr double longestFrameSeconds = 0.5;
  // The largest frame (the rate-control buffer) in seconds of the bitrate; a key frame's.
  static constexpr double largestFrameSeconds = 0.25;
  static constexpr double keyFrameSeconds = 0.5;
  // How much of the time since the previous frame a refinement frame may spend (see applyRate).
  static constexpr double refineBudgetScale = 2.0;

  // Any thread: the bits a second the stream should average, whatever the frame rate. Taken
  // with the next frame, without restarting the encoder.
  void setBitrate(int bps);
  void requestKeyFrame();
  // Any thread: the most frames a second the branch will be given (0: 30); a frame that
  // follows the previous one sooner is budgeted as if it came at that rate.
  void setFrameRate(double fps);

  // Frame thread (one at a time). Converts a width × height BGRx picture to I420 and queues it
  // for the encoder, which gets it at outWidth × outHeight. refine: the unchanged picture again
  // right after a change. False when the picture was not taken (bad sizes, no memory).
  bool pushBgrx(const uchar* bgrx, int stride, int width, int height, int outWidth, int outHeight,
                bool refine = false);

  // Counted on the encoder's output; any thread.
  qint64 framesEncoded() const { return _counts->frames.load(); }
  qint64 keyFramesEncoded() const { return _counts->keyFrames.load(); }

 private:
  // The probe owns a share, released by GStreamer once no call of it runs any more.
  struct Counts {
    std::atomic<qint64> frames{0};
    std::atomic<qint64> keyFrames{0};
  };
  static GstPadProbeReturn countEncoded(GstPad* pad, GstPadProbeInfo* info, gpointer counts);
  void applyCaps(int width, int height);
  // Frame thread: the encoder's rate for a frame pushed at nowUs.
  void applyRate(qint64 nowUs, bool refine);

  GstRef<GstElement> _appsrc;
  GstRef<GstElement> _convert;
  GstRef<GstElement> _encoder;
  GstRef<GstElement> _h264Caps;
  gulong _probe = 0;

  // Frame thread: the sizes the caps were last set for.
  int _capsWidth = 0;
  int _capsHeight = 0;
  QByteArray _scaled;  // the picture at the encoder's size, when it is scaled
  qint64 _lastPushUs = 0;
  EncoderRate _appliedRate;
  std::atomic<int> _bitrateBps{0};
  std::atomic<int> _maxFps{30};
  std::atomic<bool> _keyFrameDue{false};

  std::shared_ptr<Counts> _counts = std::make_shared<Counts>();
};

}  // namespace halvoren::rtc
