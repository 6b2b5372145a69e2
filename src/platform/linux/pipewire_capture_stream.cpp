/*
 * Turns the buffers of one PipeWire video node into BGRx frames of a fixed size for a sink.
 * start() works out that size, starts the delivery thread and connects to PipeWire, whose loop
 * thread then reports the agreed format and calls back when buffers arrive. The loop thread scales
 * the newest picture into a one-frame slot; the delivery thread empties the slot into the sink or,
 * when nothing new comes in time, sends the last frame again. shutdown() takes everything down in
 * a fixed order and also clears up after a connect that got only halfway.
 */
#include "platform/linux/pipewire_capture_stream.h"

#include "platform/linux/x11_capture_scale.h"

#include <QDebug>

#include <fcntl.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace halvoren {

namespace {

// Read from the monotonic clock, so a change of the wall clock disturbs neither frame timestamps
// nor the measured grab times.
qint64 steadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Streams may be started from different threads; call_once lets one of them run pw_init and holds
// the others until it has finished.
void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// Must stay at one address, because the delivery thread and the PipeWire callbacks hold a raw
// pointer to it. There is no destructor, so once the delivery thread exists shutdown() has to run
// first: destroying a joinable std::thread terminates the program.
struct PipeWireCaptureStream::Impl {
  Source source;
  CaptureConstraints constraints;
  // Borrowed, and called from the delivery thread, so it has to live until shutdown() has
  // returned.
  CaptureFrameSink* sink = nullptr;
  int outWidth = 0;
  int outHeight = 0;

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  // Written by onParamChanged and read by convert. Both run on the loop thread, so neither field
  // needs the mutex.
  spa_video_info_raw format{};
  bool formatKnown = false;

  std::mutex mutex;
  std::condition_variable wake;
  // The slot between the two threads. The mutex guards this and `stopping`.
  std::optional<CapturedFrame> pending;
  bool stopping = false;
  std::thread delivery;

  // grabs and dropped count on the loop thread, delivered and repeats on the delivery thread. With
  // the slot empty, 100 grabs of which 10 were dropped, plus 5 repeats, give 95 delivered.
  std::atomic<quint64> grabs{0}, delivered{0}, repeats{0}, dropped{0}, grabMicros{0};
  bool stopped = false;

  // May run again in mid-stream when the format is renegotiated; convert then scales from the new
  // size to the unchanged output size. A null param, or one that is not raw video, leaves the
  // known format as it was.
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (!param || id != SPA_PARAM_Format) return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->format = info;
    self->formatKnown = true;
    qDebug().noquote() << QStringLiteral("[capture] pipewire node %1: %2x%3 format %4, up to %5/%6 fps")
                              .arg(self->source.node)
                              .arg(info.size.width)
                              .arg(info.size.height)
                              .arg(info.format)
                              .arg(info.max_framerate.num)
                              .arg(info.max_framerate.denom);
  }

  // Only logs. The delivery thread is not told, so it goes on repeating the last frame if repeats
  // are on.
  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<Impl*>(data);
    if (state == PW_STREAM_STATE_ERROR)
      qDebug().noquote() << QStringLiteral("[capture] pipewire node %1 failed: %2")
                                .arg(self->source.node)
                                .arg(QString::fromUtf8(error ? error : "?"));
  }

  static void onProcess(void* data) { static_cast<Impl*>(data)->process(); }

  void process() {
    // Only the newest picture matters; older ones go straight back.
    pw_buffer* newest = nullptr;
    // Every buffer taken out must be queued again or the stream runs short of them. With three
    // waiting, the first two go back unread and the third is converted.
    while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
      if (newest) pw_stream_queue_buffer(stream, newest);
      newest = b;
    }
    if (!newest) return;
    // The picture is read straight from the stream's memory, so the buffer goes back only after
    // the conversion.
    convert(newest->buffer);
    pw_stream_queue_buffer(stream, newest);
  }

  void convert(spa_buffer* buffer) {
    if (!formatKnown || buffer->n_datas < 1) return;
    const spa_data& d = buffer->datas[0];
    // A buffer with no picture (a cursor-only update, or a damaged one) leaves the last frame.
    if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return;
    if (format.format != SPA_VIDEO_FORMAT_BGRx && format.format != SPA_VIDEO_FORMAT_BGRA) return;
    // No pacing of our own: the compositor keeps to the negotiated maximum rate, and a stream
    // that sends only on damage may never send again, so a picture skipped here could be the
    // last state of the screen.
    const qint64 now = steadyNowUs();

    const int width = int(format.size.width);
    const int height = int(format.size.height);
    // A producer that gives no stride is taken to pack its rows tightly, at four bytes per pixel.
    const int stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
    // The whole picture must lie inside the mapped memory. For 1920x1080 with stride 7680 and
    // offset 0, maxsize has to be at least 8,294,400 bytes. The sum is done in 64 bits so that
    // large sizes cannot overflow it.
    if (qint64(d.chunk->offset) + qint64(stride) * height > qint64(d.maxsize)) return;
    const auto* src = static_cast<const uchar*>(d.data) + d.chunk->offset;

    CapturedFrame frame;
    frame.width = outWidth;
    frame.height = outHeight;
    frame.stride = outWidth * 4;
    frame.data.resize(qsizetype(frame.stride) * outHeight);
    // Alpha, where the stream has it, is left in the padding byte of BGRx.
    scaleBgrx(src, stride, width, height, reinterpret_cast<uchar*>(frame.data.data()), frame.stride, outWidth,
              outHeight);
    // The time taken before scaling, so the timestamp does not include the cost of the conversion.
    frame.timestampUs = now;
    grabMicros += quint64(std::max<qint64>(0, steadyNowUs() - now));
    ++grabs;
    {
      std::lock_guard lock(mutex);
      // A frame still in the slot was never picked up by the delivery thread; it is overwritten
      // and counted as lost.
      if (pending) ++dropped;
      pending = std::move(frame);
    }
    wake.notify_one();
  }

  // Runs on the delivery thread until `stopping` is set. Before the first picture there is nothing
  // to repeat, so it waits without a limit; afterwards it waits at most idleRepeatMs, or again
  // without a limit when that is zero or less.
  void deliverLoop() {
    std::optional<CapturedFrame> last;
    std::unique_lock lock(mutex);
    while (!stopping) {
      auto ready = [&] { return stopping || pending.has_value(); };
      if (last && constraints.idleRepeatMs > 0)
        wake.wait_for(lock, std::chrono::milliseconds(constraints.idleRepeatMs), ready);
      else
        wake.wait(lock, ready);
      if (stopping) break;
      CapturedFrame frame;
      if (pending) {
        frame = std::move(*pending);
        pending.reset();
        // A copy is kept for repeats, since `frame` is given to the sink.
        last = frame;
      } else if (last) {
        frame = *last;
        // With idleRepeatMs at 500 and a still screen, this runs about every 500 ms. The fresh
        // timestamp keeps time moving forward for the sink, and the flag tells it that the picture
        // is old.
        frame.repeat = true;
        frame.timestampUs = steadyNowUs();
        ++repeats;
      } else {
        continue;
      }
      // The sink runs without the lock, so a slow one cannot hold up the loop thread, which needs
      // the mutex to fill the slot.
      lock.unlock();
      sink->deliverFrame(frame);
      ++delivered;
      lock.lock();
    }
  }

  // A false return leaves whatever was already created in the fields, and the caller must run
  // shutdown() to release it.
  bool connect() {
    initPipeWireOnce();
    loop = pw_thread_loop_new("halvoren-capture", nullptr);
    if (!loop) return false;
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (!context) return false;
    if (pw_thread_loop_start(loop) < 0) return false;
    // From here the loop runs in its own thread, so PipeWire calls made by other threads need its
    // lock.
    pw_thread_loop_lock(loop);
    bool ok = connectLocked();
    pw_thread_loop_unlock(loop);
    return ok;
  }

  bool connectLocked() {
    // A portal's streams are reachable only through the connection it handed out; the
    // connection takes the descriptor it is given, and the session keeps its own.
    if (source.pipeWireFd >= 0) {
      // The duplicate gets the lowest free number from 3 up, which keeps it off the standard
      // streams, and is not inherited across exec.
      const int fd = fcntl(source.pipeWireFd, F_DUPFD_CLOEXEC, 3);
      core = fd >= 0 ? pw_context_connect_fd(context, fd, nullptr, 0) : nullptr;
    } else {
      core = pw_context_connect(context, nullptr, 0);
    }
    if (!core) {
      qDebug().noquote() << QStringLiteral("[capture] pipewire unreachable");
      return false;
    }
    stream = pw_stream_new(core, "halvoren-capture",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream) return false;
    // The listener keeps a pointer to this table rather than a copy, so it must outlive the
    // stream; hence static.
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &Impl::onStateChanged;
      e.param_changed = &Impl::onParamChanged;
      e.process = &Impl::onProcess;
      return e;
    }();
    pw_stream_add_listener(stream, &listener, &events, this);

    // 29.97 is asked for as 30, and 0.3, which rounds to 0, as 1.
    const int fps = std::max(1, int(std::lround(constraints.frameRate)));
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_pod_frame object{}, choice{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    // The first value of a choice is the preferred one and the rest are the alternatives, which is
    // why BGRx appears twice.
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRA);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
    // A range is given as default, minimum, maximum: the expected size is preferred, but other
    // sizes are accepted.
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_rectangle(&b, uint32_t(std::max(1, source.pixelWidth)),
                              uint32_t(std::max(1, source.pixelHeight)));
    spa_pod_builder_rectangle(&b, 1, 1);
    spa_pod_builder_rectangle(&b, 16384, 16384);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
    // A rate of 0/1 means a variable frame rate; the limit is set by maxFramerate.
    spa_pod_builder_fraction(&b, 0, 1);
    // The compositor renders no faster than this, which is most of what a frame costs it.
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(&b, uint32_t(fps), 1);
    spa_pod_builder_fraction(&b, 1, 1);
    spa_pod_builder_fraction(&b, uint32_t(fps), 1);
    spa_pod_builder_pop(&b, &choice);
    const auto* params = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));

    // Success means only that connecting has begun; the format and the pictures arrive later
    // through the callbacks. MAP_BUFFERS has PipeWire map the buffer memory, which convert reads
    // through `data`.
    const int rc = pw_stream_connect(stream, PW_DIRECTION_INPUT, source.node,
                                     pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                     &params, 1);
    if (rc < 0) {
      qDebug().noquote()
          << QStringLiteral("[capture] pipewire node %1: connect failed (%2)").arg(source.node).arg(rc);
      return false;
    }
    return true;
  }

  // Must not be called from the sink's deliverFrame, because it joins the thread that call runs
  // on. Each step checks its pointer, so it also works after a partial connect, and a second call
  // does nothing.
  void shutdown() {
    if (stopped) return;
    stopped = true;
    if (loop) {
      pw_thread_loop_lock(loop);
      if (stream) {
        // A stream that exists has had its listener added, so the hook can be removed without a
        // further check.
        spa_hook_remove(&listener);
        pw_stream_destroy(stream);
        stream = nullptr;
      }
      if (core) {
        pw_core_disconnect(core);
        core = nullptr;
      }
      pw_thread_loop_unlock(loop);
      // Stopping waits for the loop thread to end, and that thread may need the lock, so the lock
      // is released first. The context goes next, while the loop it was built on still exists.
      pw_thread_loop_stop(loop);
    }
    if (context) {
      pw_context_destroy(context);
      context = nullptr;
    }
    if (loop) {
      pw_thread_loop_destroy(loop);
      loop = nullptr;
    }
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    // Wakes the delivery thread even from a wait without a limit; the join then lasts until a
    // deliverFrame in progress returns.
    wake.notify_all();
    if (delivery.joinable()) delivery.join();
  }
};

std::unique_ptr<PipeWireCaptureStream> PipeWireCaptureStream::start(const Source& source,
                                                                    const CaptureConstraints& constraints,
                                                                    CaptureFrameSink* sink) {
  if (source.pixelWidth <= 0 || source.pixelHeight <= 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->source = source;
  impl->constraints = constraints;
  impl->sink = sink;
  const QSize out =
      fitCaptureSize(source.pixelWidth, source.pixelHeight, constraints.maxWidth, constraints.maxHeight);
  impl->outWidth = out.width();
  impl->outHeight = out.height();
  if (impl->outWidth <= 0 || impl->outHeight <= 0) return nullptr;
  // Started before connecting, so a consumer is ready for the first picture. Every return after
  // this line has to stop the thread again or hand it to the stream object.
  impl->delivery = std::thread([p = impl.get()] { p->deliverLoop(); });
  if (!impl->connect()) {
    impl->shutdown();
    return nullptr;
  }
  return std::unique_ptr<PipeWireCaptureStream>(new PipeWireCaptureStream(std::move(impl)));
}

PipeWireCaptureStream::PipeWireCaptureStream(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

PipeWireCaptureStream::~PipeWireCaptureStream() {
  stop();
}

QString PipeWireCaptureStream::sourceId() const {
  return _impl->source.id;
}
QString PipeWireCaptureStream::sourceName() const {
  return _impl->source.name;
}
int PipeWireCaptureStream::frameWidth() const {
  return _impl->outWidth;
}
int PipeWireCaptureStream::frameHeight() const {
  return _impl->outHeight;
}

// The values are read one after another while the threads run, so they may be slightly out of step
// with each other. grabMicros divided by grabs gives the mean conversion time.
CaptureCounters PipeWireCaptureStream::counters() const {
  CaptureCounters c;
  c.grabs = _impl->grabs;
  c.delivered = _impl->delivered;
  c.repeats = _impl->repeats;
  c.dropped = _impl->dropped;
  c.grabMicros = _impl->grabMicros;
  return c;
}

void PipeWireCaptureStream::stop() {
  _impl->shutdown();
}

}  // namespace halvoren
