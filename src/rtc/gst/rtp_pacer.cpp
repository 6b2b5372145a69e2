#include "rtc/gst/rtp_pacer.h"

#include "rtc/rtc_types.h"

#include <algorithm>

namespace halvoren::rtc {

RtpPacer::RtpPacer(GstBin* bin, int bitrateBps) {
  setBitrate(bitrateBps);
  _queue = gst_element_factory_make("queue", nullptr);
  if (!_queue) throw RtcError(QStringLiteral("missing GStreamer element queue"));
  g_object_set(_queue, "max-size-buffers", guint(0), "max-size-bytes", guint(0), "max-size-time", maxQueuedNs,
               nullptr);
  gst_bin_add(bin, _queue);
  GstPad* src = gst_element_get_static_pad(_queue, "src");
  _probe = gst_pad_add_probe(src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                             &RtpPacer::onData, this, nullptr);
  gst_object_unref(src);
}

RtpPacer::~RtpPacer() {
  stop();
  if (_probe) {
    GstPad* src = gst_element_get_static_pad(_queue, "src");
    gst_pad_remove_probe(src, _probe);
    gst_object_unref(src);
  }
}

qint64 RtpPacer::State::admit(qint64 nowUs, qsizetype bytes) {
  const double bytesPerUs = double(bitrateBps.load()) * rateFactor / 8 / 1e6;
  const double burstUs = std::max(burstSeconds * 1e6, burstBytes / bytesPerUs);
  // An idle bucket earns no credit beyond the burst: the time it was idle is gone.
  virtualUs = std::max(virtualUs, nowUs) + qint64(double(bytes) / bytesPerUs);
  return std::max<qint64>(0, virtualUs - qint64(burstUs) - nowUs);
}

void RtpPacer::State::waitFor(qsizetype bytes) {
  qint64 waitUs = admit(g_get_monotonic_time(), bytes);
  // In short steps, so a shutdown does not wait for the queue to drain.
  while (waitUs > 0 && !stopped.load()) {
    const qint64 step = std::min<qint64>(waitUs, 10'000);
    g_usleep(gulong(step));
    waitUs -= step;
  }
}

GstPadProbeReturn RtpPacer::onData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  State* self = static_cast<std::shared_ptr<State>*>(data)->get();
  if (self->stopped.load() || self->repushing) return GST_PAD_PROBE_OK;
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
      buffer && (info->type & GST_PAD_PROBE_TYPE_BUFFER)) {
    self->waitFor(qsizetype(gst_buffer_get_size(buffer)));
    return GST_PAD_PROBE_OK;
  }
  GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
  if (!list) return GST_PAD_PROBE_OK;
  // The payloader hands a frame's fragments over as one list; they go one by one, each when its
  // turn comes, and the list itself is dropped.
  const guint n = gst_buffer_list_length(list);
  GstFlowReturn flow = GST_FLOW_OK;
  for (guint i = 0; i < n && flow == GST_FLOW_OK; ++i) {
    GstBuffer* packet = gst_buffer_list_get(list, i);
    self->waitFor(qsizetype(gst_buffer_get_size(packet)));
    self->repushing = true;
    flow = gst_pad_push(pad, gst_buffer_ref(packet));
    self->repushing = false;
  }
  if (flow == GST_FLOW_OK) return GST_PAD_PROBE_DROP;
  // The queue must see what went wrong downstream (flushing, not linked) as if it had pushed;
  // a handled list is the probe's to release.
  GST_PAD_PROBE_INFO_FLOW_RETURN(info) = flow;
  gst_buffer_list_unref(list);
  return GST_PAD_PROBE_HANDLED;
}

}  // namespace halvoren::rtc
