#pragma once

#include "platform/desktop_capturer.h"
#include "rtc/gst/h264_encode_branch.h"

#include <gst/gst.h>

#include <atomic>
#include <memory>

namespace halvoren::bench {

// The video sender's own encoding branch, with the sender's settings, into a counting sink: the
// capture is converted to I420 on the delivery thread and encoded exactly as when sharing. Only
// the payloader and the network are left out.
class CaptureBenchEncoder : public CaptureFrameSink {
 public:
  CaptureBenchEncoder();
  ~CaptureBenchEncoder() override;
  void deliverFrame(const CapturedFrame& frame) override;
  quint64 bytes() const { return _bytes.load(); }
  qint64 frames() const { return _branch->framesEncoded(); }

 private:
  GstElement* _pipeline = nullptr;
  std::unique_ptr<rtc::H264EncodeBranch> _branch;
  std::atomic<quint64> _bytes{0};
};

// CPU seconds (user + system) of this process.
double processCpuSeconds();
// CPU seconds (user + system) of another process, from /proc; 0 when it cannot be read.
double otherCpuSeconds(qint64 pid);
// A steady clock in seconds.
double nowSeconds();

}  // namespace halvoren::bench
