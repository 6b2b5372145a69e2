#pragma once

#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/gst/h264_encode_branch.h"
#include "rtc/gst/rtp_pacer.h"
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include "rtc/video_sender.h"

#include <QMutex>
#include <QPointer>

#include <atomic>
#include <memory>

namespace halvoren::rtc {

// One sending branch: the H.264 encoding branch → rtph264pay → pacer → webrtcbin. Frames arrive from
// the source's thread through consumeFrame; parameters change on the loop and are picked up by
// the next frame.
class GstVideoSender : public VideoSender, public FrameSink {
  Q_OBJECT
 public:
  // Builds and links the branch into the (playing) pipeline.
  GstVideoSender(GstElement* pipeline, GstElement* webrtc, FrameSource* source, const GstRtcOptions& options,
                 QObject* parent);
  ~GstVideoSender() override;

  FrameSource* source() const override { return _source; }
  RtcSendParameters getParameters() const override;
  Task<void> setParameters(RtcSendParameters parameters) override;
  Task<void> replaceSource(FrameSource* source) override;
  void requestKeyFrame() override;
  qint64 framesEncoded() const override { return _branch->framesEncoded(); }
  qint64 keyFramesEncoded() const override { return _branch->keyFramesEncoded(); }

  void consumeFrame(const VideoFrame& frame) override;

  GstWebRTCRTPTransceiver* transceiver() const { return _transceiver; }
  // Size of the frames entering the encoder (after scale-down).
  int encodedWidth() const { return _outWidth.load(); }
  int encodedHeight() const { return _outHeight.load(); }
  // replaceSource without the task; loop thread.
  void switchSource(FrameSource* source);
  // Stops taking frames; loop thread, before the pipeline stops.
  void detach();

 private:
  QPointer<FrameSource> _source;
  GstElement* _pipeline;
  std::unique_ptr<H264EncodeBranch> _branch;
  std::unique_ptr<RtpPacer> _pacer;
  GstWebRTCRTPTransceiver* _transceiver = nullptr;
  RtcSendParameters _parameters;

  // Shared with the frame thread.
  QMutex _lock;
  bool _active = true;
  double _scale = 1.0;
  double _maxFps = 0;
  bool _sourcePaced = false;  // the source keeps _maxFps itself: no frame is dropped here
  qint64 _lastFrameUs = 0;
  std::atomic<int> _outWidth{0};
  std::atomic<int> _outHeight{0};
  std::atomic<bool> _detached{false};
};

}  // namespace halvoren::rtc
