/*
 * Receives H.264 over RTP, decodes it and hands every successfully converted picture to a
 * FrameSource as BGRx. The constructor assembles and starts the element chain, and from then on
 * the appsink calls onSample on a GStreamer streaming thread for each decoded frame. That callback
 * maps the I420 picture, converts it, updates the counters and pushes the frame into the track.
 * The counters are atomics because counters() may read them from another thread meanwhile.
 */
#include "rtc/gst/gst_remote_video.h"

#include "rtc/gst/i420_conversion.h"

#include "rtc/rtc_types.h"
#include "rtc/sdp_sections.h"

#include <gst/video/video.h>

#include <chrono>

namespace halvoren::rtc {

QString remoteStreamId(const QString& remoteSdp, int mline) {
  const SdpText sdp = SdpText::parse(remoteSdp);
  QString stream;
  // A negative index, or one past the last section, leaves the stream empty and so ends in the
  // fallback name below.
  if (mline >= 0 && mline < sdp.sections.size()) stream = sdp.sections[mline].streamId;
  if (stream.isEmpty() || stream == QLatin1String("-")) stream = QStringLiteral("remote-stream");
  return stream;
}

GstRemoteVideo::GstRemoteVideo(GstElement* pipeline, QObject* trackOwner)
    : _track(new FrameSource(QStringLiteral("remote-video"), trackOwner)) {
  _queue = gst_element_factory_make("queue", nullptr);
  GstElement* depay = gst_element_factory_make("rtph264depay", nullptr);
  GstElement* dec = gst_element_factory_make("avdec_h264", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!_queue || !depay || !dec || !convert || !caps || !sink) {
    // Nothing is in the pipeline yet, so no bin would free these. A new element carries only a
    // floating reference; sinking it first turns it into a real one that the unref can release.
    for (GstElement* e : {_queue, depay, dec, convert, caps, sink})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    throw RtcError(QStringLiteral("missing GStreamer elements for the video receiver"));
  }
  // After packet loss the depayloader asks the sender for a key frame and holds back output until
  // it arrives, so the decoder isn't fed pictures whose references are gone.
  g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
  // Frame threading holds back one frame per thread; slice threads decode each frame at once.
  gst_util_set_object_arg(G_OBJECT(dec), "thread-type", "slice");
  // The decoder's own I420 passes through; the conversion to BGRx happens in onSample, where a
  // SIMD path does it several times faster than the pipeline's general converter.
  GstCaps* i420 = gst_caps_from_string("video/x-raw,format=I420");
  g_object_set(caps, "caps", i420, nullptr);
  gst_caps_unref(i420);
  // The appsink keeps one decoded frame at most; the renderer has its own queue of one.
  g_object_set(sink, "sync", FALSE, "max-buffers", guint(1), "drop", TRUE, nullptr);
  // Zero-initialised so that the callbacks left unset are null. The sink gets a plain pointer to
  // this object, which must therefore stay alive for as long as samples can arrive.
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &GstRemoteVideo::onSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  // The bin takes over the floating references, so _queue is only borrowed from the pipeline from
  // here on.
  gst_bin_add_many(GST_BIN(pipeline), _queue, depay, dec, convert, caps, sink, nullptr);
  if (!gst_element_link_many(_queue, depay, dec, convert, caps, sink, nullptr))
    throw RtcError(QStringLiteral("cannot link the video receiver"));
  // Elements added to a running pipeline don't follow its state by themselves; without this they
  // would stay stopped and pass no data.
  for (GstElement* e : {_queue, depay, dec, convert, caps, sink}) gst_element_sync_state_with_parent(e);
}

GstPad* GstRemoteVideo::sinkPad() const {
  return gst_element_get_static_pad(_queue, "sink");
}

VideoFrameCounters GstRemoteVideo::counters() const {
  // The fixed 0 is the key frame count, which isn't tracked on the receiving side.
  return VideoFrameCounters{_framesDecoded.load(), 0, _width.load(), _height.load()};
}

GstFlowReturn GstRemoteVideo::onSample(GstAppSink* appsink, gpointer data) {
  auto* self = static_cast<GstRemoteVideo*>(data);
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  // A null sample means the sink has stopped or reached end of stream, so there is nothing to
  // deliver.
  if (!sample) return GST_FLOW_OK;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
    GstVideoFrame vf;
    if (gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ)) {
      VideoFrame frame;
      frame.width = GST_VIDEO_FRAME_WIDTH(&vf);
      frame.height = GST_VIDEO_FRAME_HEIGHT(&vf);
      frame.stride = frame.width * 4;
      // Widened before multiplying so the size isn't computed in int. A 1280x720 frame has a
      // stride of 5120 and takes 3686400 bytes.
      frame.data.resize(qsizetype(frame.stride) * frame.height);
      I420ConstPlanes planes;
      planes.y = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0));
      planes.yStride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0);
      planes.u = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 1));
      planes.uStride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 1);
      planes.v = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 2));
      planes.vStride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 2);
      const bool converted = GST_VIDEO_FRAME_FORMAT(&vf) == GST_VIDEO_FORMAT_I420 &&
                             i420ToBgrx(planes, frame.width, frame.height,
                                        reinterpret_cast<uchar*>(frame.data.data()), frame.stride);
      // The pixels have been copied into frame.data by now, so the mapping can end before either
      // way out.
      gst_video_frame_unmap(&vf);
      if (!converted) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
      }
      using namespace std::chrono;
      // Stamped with the steady clock when decoding is done, not with the buffer's own stream
      // time.
      frame.timestampUs = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
      // Counted only after a successful conversion, so a frame skipped above changes neither the
      // count nor the size.
      self->_framesDecoded.fetch_add(1);
      self->_width = frame.width;
      self->_height = frame.height;
      self->_track->pushFrame(frame);
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace halvoren::rtc
