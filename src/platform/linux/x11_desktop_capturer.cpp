#include "platform/linux/x11_desktop_capturer.h"

#include "platform/linux/x11_capture_frame_queue.h"
#include "platform/linux/x11_capture_monitors.h"
#include "platform/linux/x11_capture_scale.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>

// X headers last: they define macros (None, Status, Bool) that clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

namespace halvoren {

namespace {

using SteadyClock = std::chrono::steady_clock;

qint64 steadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
}

// Xlib's default error handler ends the process. A capture racing a monitor change can make a
// request fail (an image read that now falls outside the root window); that must cost one
// frame, not the application. The handler is process-wide, so it only counts errors; the
// capture checks the count around its own requests.
std::atomic<quint64> g_xErrors{0};
int countXError(Display*, XErrorEvent* event) {
  g_xErrors.fetch_add(1);
  qDebug().noquote() << QStringLiteral("[capture] X error %1 on request %2")
                            .arg(int(event->error_code))
                            .arg(int(event->request_code));
  return 0;
}
void installXErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(countXError); });
}

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr openDisplay(const QString& name) {
  installXErrorHandler();
  const QByteArray utf8 = name.toUtf8();
  return DisplayPtr(XOpenDisplay(name.isEmpty() ? nullptr : utf8.constData()));
}

// The image a monitor is read into: shared memory when the server offers it, else plain
// XGetImage per grab.
class GrabImage {
 public:
  GrabImage(Display* display, QRect rect) : _display(display), _rect(rect) {
    const int screen = DefaultScreen(display);
    if (XShmQueryExtension(display)) {
      _image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                               ZPixmap, nullptr, &_shm, rect.width(), rect.height());
      if (_image) {
        _shm.shmid = shmget(IPC_PRIVATE, size_t(_image->bytes_per_line) * _image->height, IPC_CREAT | 0600);
        if (_shm.shmid >= 0) {
          _shm.shmaddr = _image->data = static_cast<char*>(shmat(_shm.shmid, nullptr, 0));
          _shm.readOnly = False;
          const quint64 errorsBefore = g_xErrors.load();
          if (_shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &_shm)) {
            XSync(display, False);
            _attached = g_xErrors.load() == errorsBefore;
          }
          // Marked for removal now so the segment cannot outlive the process.
          shmctl(_shm.shmid, IPC_RMID, nullptr);
        }
        if (!_attached) release();
      }
    }
  }
  ~GrabImage() { release(); }
  GrabImage(const GrabImage&) = delete;
  GrabImage& operator=(const GrabImage&) = delete;

  QRect rect() const { return _rect; }

  // Reads the monitor; nullptr when the read failed.
  const XImage* grab() {
    const Window root = DefaultRootWindow(_display);
    const quint64 errorsBefore = g_xErrors.load();
    if (_attached) {
      if (!XShmGetImage(_display, root, _image, _rect.x(), _rect.y(), AllPlanes)) return nullptr;
      XSync(_display, False);
      return g_xErrors.load() == errorsBefore ? _image : nullptr;
    }
    if (_plain) XDestroyImage(_plain);
    _plain =
        XGetImage(_display, root, _rect.x(), _rect.y(), _rect.width(), _rect.height(), AllPlanes, ZPixmap);
    return _plain;
  }

 private:
  void release() {
    if (_attached) {
      XShmDetach(_display, &_shm);
      XSync(_display, False);
      _attached = false;
    }
    if (_shm.shmaddr && _shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(_shm.shmaddr);
    _shm.shmaddr = nullptr;
    if (_image) {
      _image->data = nullptr;  // the segment, not malloc'ed memory
      XDestroyImage(_image);
      _image = nullptr;
    }
    if (_plain) {
      XDestroyImage(_plain);
      _plain = nullptr;
    }
  }

  Display* _display;
  QRect _rect;
  XShmSegmentInfo _shm{};
  XImage* _image = nullptr;
  XImage* _plain = nullptr;
  bool _attached = false;
};

class X11CaptureStream final : public DesktopCaptureStream {
 public:
  X11CaptureStream(DisplayPtr display, std::vector<X11Monitor> monitors, int index,
                   const CaptureConstraints& constraints, CaptureFrameSink* sink)
      : _display(std::move(display)),
        _monitor(monitors[index]),
        _sourceId(x11SourceId(index)),
        _sourceName(monitors[index].name),
        _constraints(constraints),
        _sink(sink),
        _queue(2) {
    Display* d = _display.get();
    const Window root = DefaultRootWindow(d);
    int errorBase = 0;
    _hasDamage = XDamageQueryExtension(d, &_damageEvent, &errorBase);
    int fixesEvent = 0, fixesError = 0;
    _hasDamage = _hasDamage && XFixesQueryExtension(d, &fixesEvent, &fixesError);
    if (_hasDamage) {
      // Damage on the root window covers every window drawn on it.
      _damage = XDamageCreate(d, root, XDamageReportNonEmpty);
      _region = XFixesCreateRegion(d, nullptr, 0);
    }
    if (XRRQueryExtension(d, &_randrEvent, &errorBase))
      XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSync(d, False);
    setGeometry(_monitor.rect);
    _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_wake < 0) throw std::runtime_error("eventfd_failed");
    _deliverThread = std::thread([this] { deliverLoop(); });
    _grabThread = std::thread([this] { grabLoop(); });
  }

  ~X11CaptureStream() override {
    stop();
    if (_wake >= 0) ::close(_wake);
  }

  QString sourceId() const override { return _sourceId; }
  QString sourceName() const override { return _sourceName; }
  int frameWidth() const override { return _outWidth.load(); }
  int frameHeight() const override { return _outHeight.load(); }
  CaptureCounters counters() const override {
    return {_grabs.load(), _delivered.load(), _repeats.load(), _dropped.load(), _grabMicros.load()};
  }

  bool setMaxFrameRate(double fps) override {
    _maxFps.store(fps > 0 ? fps : 0);
    wake();
    return true;
  }

  void stop() override {
    if (_stopping.exchange(true)) return;
    wake();
    if (_grabThread.joinable()) _grabThread.join();
    _queue.close();
    if (_deliverThread.joinable()) _deliverThread.join();
    Display* d = _display.get();
    _image.reset();
    if (_hasDamage) {
      XDamageDestroy(d, _damage);
      XFixesDestroyRegion(d, _region);
    }
    _display.reset();
  }

 private:
  void wake() {
    const quint64 one = 1;
    if (_wake >= 0) (void)!::write(_wake, &one, sizeof one);
  }

  // Grab thread (and the constructor, before it starts).
  void setGeometry(QRect rect) {
    _image = std::make_unique<GrabImage>(_display.get(), rect);
    const QSize out =
        fitCaptureSize(rect.width(), rect.height(), _constraints.maxWidth, _constraints.maxHeight);
    _outWidth.store(out.width());
    _outHeight.store(out.height());
  }

  // Grab thread. Reads every X event already received (and whatever the socket holds): damage
  // is only noted here, a layout change is remembered for followLayout().
  void readEvents() {
    Display* d = _display.get();
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (_hasDamage && event.type == _damageEvent + XDamageNotify) _damagePending = true;
      if (event.type == _randrEvent + RRScreenChangeNotify || event.type == _randrEvent + RRNotify) {
        XRRUpdateConfiguration(&event);
        _layoutChanged = true;
      }
    }
  }

  // Grab thread. Takes the damage the server collected and tells whether any of it lies on this
  // monitor. The server reports damage once when the region turns non-empty and then stays
  // silent until it is taken, so a busy screen costs one event per look, not one per drawing.
  bool takeDamageInsideMonitor() {
    Display* d = _display.get();
    _damagePending = false;
    XDamageSubtract(d, _damage, X11None, _region);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d, _region, &count);
    const QRect mine = _image->rect();
    bool inside = false;
    for (int i = 0; i < count && !inside; ++i)
      inside = mine.intersects(QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height));
    if (rects) XFree(rects);
    return inside;
  }

  // Grab thread. A layout change follows the monitor (by name, else by position in the order)
  // to its new place; true when the picture moved or changed size.
  bool followLayout() {
    _layoutChanged = false;
    _lastLayoutCheck = SteadyClock::now();
    const std::vector<X11Monitor> monitors = listX11Monitors(_display.get());
    auto it = std::find_if(monitors.begin(), monitors.end(),
                           [&](const X11Monitor& m) { return m.name == _monitor.name; });
    if (it == monitors.end()) it = monitors.begin();
    if (it == monitors.end() || (it->name == _monitor.name && it->rect == _image->rect()) ||
        it->rect.isEmpty())
      return false;
    // A vanished monitor hands the capture to the first one, which it then stays with.
    _monitor = *it;
    qDebug().noquote() << QStringLiteral("[capture] monitor %1 now %2x%3+%4+%5")
                              .arg(it->name)
                              .arg(it->rect.width())
                              .arg(it->rect.height())
                              .arg(it->rect.x())
                              .arg(it->rect.y());
    setGeometry(it->rect);
    return true;
  }

  // Grab thread: reads the monitor and converts it into an owned buffer.
  std::optional<CapturedFrame> grabFrame() {
    const qint64 startUs = steadyNowUs();
    // Damage taken before the read, so whatever is drawn from here on is reported again.
    if (_hasDamage) {
      XDamageSubtract(_display.get(), _damage, X11None, X11None);
      _damagePending = false;
    }
    const XImage* image = _image->grab();
    if (!image || image->bits_per_pixel != 32) return std::nullopt;
    _grabs.fetch_add(1);
    CapturedFrame frame;
    frame.width = _outWidth.load();
    frame.height = _outHeight.load();
    frame.stride = frame.width * 4;
    frame.data = QByteArray(qsizetype(frame.stride) * frame.height, Qt::Uninitialized);
    scaleBgrx(reinterpret_cast<const uchar*>(image->data), image->bytes_per_line, image->width, image->height,
              reinterpret_cast<uchar*>(frame.data.data()), frame.stride, frame.width, frame.height);
    frame.timestampUs = steadyNowUs();
    _grabMicros.fetch_add(quint64(frame.timestampUs - startUs));
    return frame;
  }

  SteadyClock::duration frameInterval() const {
    double fps = _constraints.frameRate > 0 ? _constraints.frameRate : 15;
    const double limit = _maxFps.load();
    if (limit > 0) fps = std::min(fps, limit);
    return std::chrono::microseconds(qint64(1e6 / fps));
  }

  // Grab thread. Sleeps on the X connection until something happens or the next thing is due:
  // a change is read at once when the previous read is at least one frame interval old, else
  // when the interval ends (the rate is a limit, not a beat). Nothing wakes a still screen but
  // the idle repeat and the once-a-second look at the layout (monitors declared or removed by
  // hand, xrandr --setmonitor, come with no event at all).
  void grabLoop() {
    Display* d = _display.get();
    const int xfd = ConnectionNumber(d);
    const auto idleRepeat = std::chrono::milliseconds(_constraints.idleRepeatMs);
    bool dirty = true;  // the first frame is always read
    int refinesLeft = 0;
    std::optional<CapturedFrame> last;
    const auto epoch = SteadyClock::time_point{};
    auto lastGrab = epoch;
    auto lastSent = epoch;
    auto nextDamageLook = epoch;
    while (!_stopping.load()) {
      const auto interval = frameInterval();
      const auto refineGap =
          std::max<SteadyClock::duration>(std::chrono::milliseconds(_constraints.refineGapMs), interval);
      readEvents();
      auto now = SteadyClock::now();
      if (_damagePending && !dirty && now >= nextDamageLook) {
        dirty = takeDamageInsideMonitor();
        // Damage elsewhere (another monitor playing a video) is looked at no more often than
        // frames are read, so it cannot make this thread busier than a changing picture would.
        if (!dirty) nextDamageLook = now + interval;
      }
      if (_layoutChanged || now - _lastLayoutCheck >= std::chrono::seconds(1))
        dirty = followLayout() || dirty;

      now = SteadyClock::now();
      if (dirty && now - lastGrab >= interval) {
        lastGrab = now;  // also after a failed read, which is retried one interval later
        if (auto frame = grabFrame()) {
          last = frame;
          dirty = false;
          refinesLeft = _constraints.refineFrames;
          push(std::move(*frame));
          lastSent = now;
        }
        continue;  // the read's round trips may have queued events
      }
      if (!dirty && last) {
        const bool refineDue = refinesLeft > 0 && now - lastSent >= refineGap;
        const bool idleDue = refinesLeft <= 0 && idleRepeat.count() > 0 && now - lastSent >= idleRepeat;
        if (refineDue || idleDue) {
          CapturedFrame again = *last;
          again.repeat = true;
          again.refine = refineDue;
          again.timestampUs = steadyNowUs();
          if (refineDue) --refinesLeft;
          _repeats.fetch_add(1);
          push(std::move(again));
          lastSent = now;
        }
      }

      auto deadline = _lastLayoutCheck + std::chrono::seconds(1);
      if (dirty) deadline = std::min(deadline, lastGrab + interval);
      if (_damagePending && !dirty) deadline = std::min(deadline, nextDamageLook);
      if (!dirty && last) {
        if (refinesLeft > 0)
          deadline = std::min(deadline, lastSent + refineGap);
        else if (idleRepeat.count() > 0)
          deadline = std::min(deadline, lastSent + idleRepeat);
      }
      // poll() sees only the socket: events Xlib already read (behind a reply) must be handled
      // first, and requests still in its buffer must reach the server before sleeping.
      if (XEventsQueued(d, QueuedAfterFlush) > 0) continue;
      const auto wait =
          std::max<SteadyClock::duration>(deadline - SteadyClock::now(), SteadyClock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
      pollfd fds[2] = {{xfd, POLLIN, 0}, {_wake, POLLIN, 0}};
      if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) {
        qDebug().noquote() << "[capture] waiting on the display failed, errno" << errno;
        return;
      }
      if (fds[1].revents & POLLIN) {
        quint64 count = 0;
        (void)!::read(_wake, &count, sizeof count);
      }
    }
  }

  void push(CapturedFrame frame) {
    if (_queue.push(std::move(frame))) _dropped.fetch_add(1);
  }

  void deliverLoop() {
    while (auto frame = _queue.pop()) {
      _sink->deliverFrame(*frame);
      _delivered.fetch_add(1);
    }
  }

  // X11's None collides with nothing here, but spelled out it reads as what it is.
  static constexpr XID X11None = 0L;

  DisplayPtr _display;
  X11Monitor _monitor;  // grab thread: the monitor being read now
  QString _sourceId;
  QString _sourceName;
  CaptureConstraints _constraints;
  CaptureFrameSink* _sink;
  std::unique_ptr<GrabImage> _image;
  SteadyClock::time_point _lastLayoutCheck = SteadyClock::now();
  bool _hasDamage = false;
  int _damageEvent = 0;
  int _randrEvent = 0;
  Damage _damage = 0;
  XserverRegion _region = 0;
  std::atomic<int> _outWidth{0};
  std::atomic<int> _outHeight{0};
  std::atomic<quint64> _grabs{0}, _delivered{0}, _repeats{0}, _dropped{0}, _grabMicros{0};
  DropOldestQueue<CapturedFrame> _queue;
  // Grab thread only.
  bool _damagePending = false;
  bool _layoutChanged = false;
  std::atomic<double> _maxFps{0};
  std::atomic<bool> _stopping{false};
  int _wake = -1;  // eventfd: a stop or a new rate ends the grab thread's wait
  std::thread _deliverThread;
  std::thread _grabThread;
};

}  // namespace

X11DesktopCapturer::X11DesktopCapturer(QString displayName) : _displayName(std::move(displayName)) {}

std::unique_ptr<DesktopCapturer> X11DesktopCapturer::create(QString displayName) {
  if (!openDisplay(displayName)) return nullptr;
  return std::make_unique<X11DesktopCapturer>(std::move(displayName));
}

std::vector<DesktopSourceInfo> X11DesktopCapturer::listSources() {
  DisplayPtr display = openDisplay(_displayName);
  if (!display) throw std::runtime_error("display_unavailable");
  return x11SourcesOf(listX11Monitors(display.get()));
}

std::unique_ptr<DesktopCaptureStream> X11DesktopCapturer::startCapture(const CaptureConstraints& constraints,
                                                                       CaptureFrameSink* sink) {
  DisplayPtr display = openDisplay(_displayName);
  if (!display) throw std::runtime_error("display_unavailable");
  std::vector<X11Monitor> monitors = listX11Monitors(display.get());
  const int index = x11MonitorIndexFor(monitors, constraints.sourceId);
  if (index < 0 || monitors[index].rect.isEmpty()) return nullptr;
  qDebug().noquote() << QStringLiteral("[capture] %1 (%2) at %3 fps, at most %4x%5")
                            .arg(x11SourceId(index), monitors[index].name)
                            .arg(constraints.frameRate)
                            .arg(constraints.maxWidth)
                            .arg(constraints.maxHeight);
  // The connection moves to the capture's threads; nothing else uses it from here on.
  return std::make_unique<X11CaptureStream>(std::move(display), std::move(monitors), index, constraints,
                                            sink);
}

}  // namespace halvoren
