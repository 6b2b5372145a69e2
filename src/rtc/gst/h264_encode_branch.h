#pragma once

#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/gst/gst_ref.h"

#include <QtGlobal>

#include <gst/gst.h>

#include <atomic>

namespace halvoren::rtc {

// The encoding half of a video sender: appsrc → videoconvert → videoscale → capsfilter →
// x264enc → H.264 caps, with the encoder settings every sender uses. BGRx pictures go in and
// are converted to I420 on the pushing thread, which keeps the pipeline's converter a
// pass-through; the encoded stream leaves from output(). The video sender links it on to its
// payloader and the capture benchmark to a counting sink, so the figure the benchmark reports
// is what a sharing host pays.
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

  // Any thread: x264enc takes its bitrate while playing.
  void setBitrate(int bps);
  void requestKeyFrame();
  // Any thread: the most frames a second the branch will be given (0: 30). Taken with the next
  // frame; a change restarts the encoder, which then sends a key frame.
  void setFrameRate(double fps);

  // Frame thread (one at a time). Converts a width × height BGRx picture to I420 and queues it
  // for the encoder, which gets it at outWidth × outHeight. False when the picture was not
  // taken (bad sizes, no memory).
  bool pushBgrx(const uchar* bgrx, int stride, int width, int height, int outWidth, int outHeight);

  // Counted on the encoder's output; any thread.
  qint64 framesEncoded() const { return _framesEncoded.load(); }
  qint64 keyFramesEncoded() const { return _keyFramesEncoded.load(); }

 private:
  static GstPadProbeReturn countEncoded(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void applyCaps(int width, int height, int outWidth, int outHeight);

  GstRef<GstElement> _appsrc;
  GstRef<GstElement> _convert;
  GstRef<GstElement> _scale;
  GstRef<GstElement> _scaleCaps;
  GstRef<GstElement> _encoder;
  GstRef<GstElement> _h264Caps;
  gulong _probe = 0;

  // Frame thread: the sizes the caps were last set for.
  int _capsWidth = 0;
  int _capsHeight = 0;
  int _capsOutWidth = 0;
  int _capsOutHeight = 0;
  int _capsFps = 0;
  std::atomic<int> _declaredFps{30};

  std::atomic<qint64> _framesEncoded{0};
  std::atomic<qint64> _keyFramesEncoded{0};
};

}  // namespace halvoren::rtc
