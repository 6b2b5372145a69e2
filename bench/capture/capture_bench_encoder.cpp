#include "capture_bench_encoder.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

namespace halvoren::bench {

CaptureBenchEncoder::CaptureBenchEncoder() {
  _pipeline = gst_pipeline_new("bench");
  rtc::GstRtcOptions options;
  options.initialBitrateBps = 2'500'000;
  _branch = std::make_unique<rtc::H264EncodeBranch>(GST_BIN(_pipeline), options);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!sink) {
    std::fprintf(stderr, "fakesink missing\n");
    std::exit(1);
  }
  g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(_pipeline), sink);
  if (!gst_element_link(_branch->output(), sink)) {
    std::fprintf(stderr, "cannot link the encoder to its sink\n");
    std::exit(1);
  }
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* b, GstPad*, gpointer self) {
                     static_cast<CaptureBenchEncoder*>(self)->_bytes.fetch_add(gst_buffer_get_size(b));
                   }),
                   this);
  gst_element_set_state(_pipeline, GST_STATE_PLAYING);
}

CaptureBenchEncoder::~CaptureBenchEncoder() {
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  _branch.reset();
  gst_object_unref(_pipeline);
}

void CaptureBenchEncoder::deliverFrame(const CapturedFrame& frame) {
  _branch->pushBgrx(reinterpret_cast<const uchar*>(frame.data.constData()), frame.stride, frame.width,
                    frame.height, frame.width, frame.height);
}

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double otherCpuSeconds(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = f.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace halvoren::bench
