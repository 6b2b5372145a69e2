/*
 * Draws a drifting gradient with a sweeping bar, stamps the frame number into its top edge and
 * hands the frame to pushFrame from a worker thread. The loop reads size and rate from atomics for
 * each frame, so a setter can act while it runs. Push times go into a ring under a mutex, and
 * pushedAtUs looks them up there by frame number. readStamp recovers that number from a received
 * frame, which links the two ends.
 */
#include "support/synthetic_frame_source.h"

#include <QMutexLocker>

#include <chrono>
#include <cstring>

namespace halvoren::rtc {

namespace {
// The stamp strip: kCells square cells across the full width along the top edge. Cells
// 0..23 hold the sequence number (white = 1), the last four a fixed white/black/white/black
// marker that tells a stamped frame from an unstamped one.
constexpr int kCells = 32;
constexpr int kBits = 24;
constexpr int kMarker = 4;

// Clips at the right and bottom edges alone, so x0 and y0 must not be negative.
void fillRect(VideoFrame& f, int x0, int y0, int w, int h, quint32 bgrx) {
  for (int y = y0; y < y0 + h && y < f.height; ++y) {
    auto* row = reinterpret_cast<quint32*>(f.data.data() + qsizetype(y) * f.stride);
    for (int x = x0; x < x0 + w && x < f.width; ++x) row[x] = bgrx;
  }
}

int lumaAt(const VideoFrame& f, int x, int y) {
  const uchar* p = f.row(y) + x * 4;
  return (p[0] + 2 * p[1] + p[2]) / 4;
}
}  // namespace

SyntheticFrameSource::SyntheticFrameSource(int width, int height, int fps, QString id, QObject* parent)
    : FrameSource(std::move(id), parent), _width(width), _height(height), _fps(fps) {}

SyntheticFrameSource::~SyntheticFrameSource() {
  // The thread uses this object's members, and destroying a joinable std::thread ends the process,
  // so it is joined first.
  _running = false;
  if (_thread.joinable()) _thread.join();
}

void SyntheticFrameSource::start() {
  // The exchange lets one caller through; assigning a new thread over one that is still joinable
  // would end the process.
  if (_running.exchange(true) || isEnded()) return;
  _thread = std::thread([this] { run(); });
}

void SyntheticFrameSource::setSize(int width, int height) {
  _width = width;
  _height = height;
}

void SyntheticFrameSource::setFps(int fps) {
  _fps = fps > 0 ? fps : 1;
}

void SyntheticFrameSource::onStop() {
  _running = false;
  if (_thread.joinable()) _thread.join();
}

qint64 SyntheticFrameSource::steadyNowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::optional<qint64> SyntheticFrameSource::pushedAtUs(quint32 sequence) const {
  QMutexLocker lock(&_timesLock);
  const size_t slot = sequence % _pushedAt.size();
  // Frames 0 and 4096 share slot 0, so the stored number has to match. A zero time marks a slot
  // not yet written, without which frame 0 would match the zero-filled ring before it was pushed.
  if (_pushedSeq[slot] != sequence || _pushedAt[slot] == 0) return std::nullopt;
  return _pushedAt[slot];
}

void SyntheticFrameSource::run() {
  using namespace std::chrono;
  quint32 sequence = 0;
  auto next = steady_clock::now();
  while (_running.load()) {
    VideoFrame frame = render(sequence, _width.load(), _height.load());
    const qint64 now = steadyNowUs();
    frame.timestampUs = now;
    {
      // Recorded before pushFrame, so a receiver that reacts at once already finds the time.
      QMutexLocker lock(&_timesLock);
      const size_t slot = sequence % _pushedAt.size();
      _pushedSeq[slot] = sequence;
      _pushedAt[slot] = now;
    }
    pushFrame(frame);
    ++sequence;
    // The constructor stores its rate unchecked, so the divisor is kept at 1 or more here. At 30
    // fps the step is 33333 µs.
    next += microseconds(1000000 / std::max(1, _fps.load()));
    const auto t = steady_clock::now();
    if (next < t) next = t;  // after a stall, carry on at the rate instead of bursting
    std::this_thread::sleep_until(next);
  }
}

VideoFrame SyntheticFrameSource::render(quint32 sequence, int width, int height) {
  VideoFrame f;
  f.width = width;
  f.height = height;
  f.stride = width * 4;
  f.data = QByteArray(qsizetype(f.stride) * height, Qt::Uninitialized);
  // A horizontal gradient that drifts, and a bar sweeping across: enough motion that every
  // frame differs and the encoder produces real P-frames.
  auto* px = reinterpret_cast<quint32*>(f.data.data());
  const int shift = int(sequence * 4);
  for (int x = 0; x < width; ++x) {
    const quint32 g = quint32((x + shift) & 0xff);
    px[x] = (g << 16) | (quint32(0x40) << 8) | (0xff - g);
  }
  for (int y = 1; y < height; ++y) std::memcpy(f.data.data() + qsizetype(y) * f.stride, px, size_t(f.stride));
  const int barW = std::max(8, width / 20);
  // At width 640 the bar is 32 wide and moves 8 pixels a frame over a range of 608, so it is back
  // at the left edge after 76 frames.
  const int barX = int((sequence * 8) % quint32(std::max(1, width - barW)));
  fillRect(f, barX, height / 4, barW, height / 2, 0x00ffffffu);
  writeStamp(f, sequence);
  return f;
}

void SyntheticFrameSource::writeStamp(VideoFrame& frame, quint32 sequence) {
  const int cell = frame.width / kCells;
  // Frames narrower than 64 pixels have cells under 2 pixels and get no stamp; at width 640 a cell
  // is 20 pixels.
  if (cell < 2 || frame.height < cell) return;
  for (int i = 0; i < kCells; ++i) {
    bool white;
    if (i < kBits) {
      white = (sequence >> i) & 1u;
    } else if (i >= kCells - kMarker) {
      white = ((i - (kCells - kMarker)) % 2) == 0;
    } else {
      white = false;
    }
    fillRect(frame, i * cell, 0, cell, cell, white ? 0x00ffffffu : 0x00000000u);
  }
}

std::optional<quint32> SyntheticFrameSource::readStamp(const VideoFrame& frame) {
  if (!frame.isValid()) return std::nullopt;
  const int cell = frame.width / kCells;
  if (cell < 2 || frame.height < cell) return std::nullopt;
  auto bit = [&](int i) -> std::optional<bool> {
    // Samples the middle of the cell, away from edges that scaling and coding blur.
    const int x = i * cell + cell / 2;
    const int y = cell / 2;
    const int l = lumaAt(frame, x, y);
    if (l > 170) return true;
    if (l < 85) return false;
    // A grey between the two limits counts as unreadable instead of being guessed into a wrong
    // number.
    return std::nullopt;
  };
  for (int i = kCells - kMarker; i < kCells; ++i) {
    const auto b = bit(i);
    if (!b || *b != (((i - (kCells - kMarker)) % 2) == 0)) return std::nullopt;
  }
  quint32 value = 0;
  for (int i = 0; i < kBits; ++i) {
    const auto b = bit(i);
    if (!b) return std::nullopt;
    // The lowest bit comes first: number 5 has cells 0 and 2 white. Numbers from 16777216 on come
    // back as their low 24 bits.
    if (*b) value |= 1u << i;
  }
  return value;
}

}  // namespace halvoren::rtc
