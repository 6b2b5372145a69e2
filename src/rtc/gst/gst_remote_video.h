#pragma once

#include "rtc/frame_source.h"
#include "rtc/gst/gst_stats_mapping.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>

namespace halvoren::rtc {

// The stream a remote track on m-line `mline` belongs to, from the remote description's first
// "a=msid"; a track without one (or with the "-" placeholder) still needs a stream to be shown,
// so it gets "remote-stream".
QString remoteStreamId(const QString& remoteSdp, int mline);

// The receive branch for the one remote video: queue → depayloader → decoder → BGRx → appsink.
// Built on the loop before negotiation, so the pad webrtcbin adds later (streaming thread)
// only needs linking to sinkPad().
class GstRemoteVideo {
 public:
  // Adds and starts the branch inside pipeline; the track's QObject parent is trackOwner.
  GstRemoteVideo(GstElement* pipeline, QObject* trackOwner);
  GstRemoteVideo(const GstRemoteVideo&) = delete;
  GstRemoteVideo& operator=(const GstRemoteVideo&) = delete;

  // A new reference to the branch's input pad; any thread.
  GstPad* sinkPad() const;
  FrameSource* track() const { return _track; }
  // Decoded frames so far and the size of the last one; any thread.
  VideoFrameCounters counters() const;

 private:
  static GstFlowReturn onSample(GstAppSink* appsink, gpointer self);

  GstElement* _queue = nullptr;
  FrameSource* _track;
  std::atomic<qint64> _framesDecoded{0};
  std::atomic<int> _width{0};
  std::atomic<int> _height{0};
};

}  // namespace halvoren::rtc
