/*
 * Works out the size a captured picture is sent at and resamples its pixels to that size. Equal
 * sizes take a plain copy; otherwise positions and weights are computed once per column and once
 * per row, then each output pixel blends up to four source pixels.
 */
#include "platform/linux/x11_capture_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace halvoren {

QSize fitCaptureSize(int width, int height, int maxWidth, int maxHeight) {
  if (width <= 0 || height <= 0) return {0, 0};
  if (maxWidth <= 0 || maxHeight <= 0 || (width <= maxWidth && height <= maxHeight)) return {width, height};
  // Integer arithmetic so the limiting side comes out at exactly its maximum.
  qint64 w = maxWidth, h = maxHeight;
  // Compares aspect ratios by cross-multiplying. For 1366x768 into 1280x720, 983520 >= 983040, so
  // width limits and the height becomes 983040 / 1366 = 719, then 718 once made even.
  if (qint64(width) * maxHeight >= qint64(height) * maxWidth)
    h = qint64(height) * maxWidth / width;
  else
    w = qint64(width) * maxHeight / height;
  w &= ~qint64(1);
  h &= ~qint64(1);
  // A very thin picture would otherwise round to nothing: 4000x2 into 1000x1000 gives height 0,
  // raised to 2.
  return {int(std::max<qint64>(w, 2)), int(std::max<qint64>(h, 2))};
}

void scaleBgrx(const uchar* src, int srcStride, int srcWidth, int srcHeight, uchar* dst, int dstStride,
               int dstWidth, int dstHeight) {
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    const int rowBytes = dstWidth * 4;
    if (srcStride == dstStride) {
      // The last row is copied without its padding, so neither buffer is touched past its final
      // pixel. Needs dstHeight of at least 1.
      std::memcpy(dst, src, size_t(rowBytes) + size_t(dstStride) * size_t(dstHeight - 1));
      return;
    }
    for (int y = 0; y < dstHeight; ++y)
      std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, rowBytes);
    return;
  }
  // Sample positions are pixel centres mapped back onto the source.
  struct Tap {
    int index;
    quint32 frac;  // weight of index + 1, 0..65536
  };
  auto taps = [](int srcLen, int dstLen) {
    std::vector<Tap> out(dstLen);
    const double ratio = double(srcLen) / dstLen;
    for (int i = 0; i < dstLen; ++i) {
      // Going from 4 pixels to 2, the positions are 0.5 and 2.5: halfway between pixels 0 and 1,
      // then between 2 and 3.
      double pos = (i + 0.5) * ratio - 0.5;
      pos = std::clamp(pos, 0.0, double(srcLen - 1));
      int idx = int(pos);
      // The last pixel is expressed as full weight on the neighbour of the one before it, so index
      // + 1 stays inside the source.
      if (idx >= srcLen - 1) {
        out[i] = {srcLen - 1 > 0 ? srcLen - 2 : 0, srcLen > 1 ? 65536u : 0u};
        continue;
      }
      out[i] = {idx, quint32((pos - idx) * 65536.0)};
    }
    return out;
  };
  const std::vector<Tap> xs = taps(srcWidth, dstWidth);
  const std::vector<Tap> ys = taps(srcHeight, dstHeight);
  // Two channels at a time: red and blue share one word (0x00RR00BB), green gets its own, so
  // 8-bit weights multiply them without the channels running into each other.
  auto lerp = [](quint32 a, quint32 b, quint32 f) {
    // Weights run from 0 to 256, and 256 yields exactly b. With a = 100, b = 200 and f = 64 a
    // channel becomes (19200 + 12800) / 256 = 125. The unused top byte comes out as 0.
    const quint32 g = 256 - f;
    const quint32 rb = (((a & 0xff00ffu) * g + (b & 0xff00ffu) * f) >> 8) & 0xff00ffu;
    const quint32 gr = (((a & 0x00ff00u) * g + (b & 0x00ff00u) * f) >> 8) & 0x00ff00u;
    return rb | gr;
  };
  // A source one pixel wide or high has no neighbour, so a zero step reads the same pixel twice.
  const int xStep = srcWidth > 1 ? 1 : 0;
  const size_t yStep = srcHeight > 1 ? size_t(srcStride) : 0;
  for (int y = 0; y < dstHeight; ++y) {
    const auto* row0 = reinterpret_cast<const quint32*>(src + size_t(ys[y].index) * srcStride);
    const auto* row1 = reinterpret_cast<const quint32*>(reinterpret_cast<const uchar*>(row0) + yStep);
    // Reduces the 16-bit weight to the 8 bits lerp takes: 32768 becomes 128 and 65536 becomes 256.
    const quint32 fy = ys[y].frac >> 8;
    quint32* out = reinterpret_cast<quint32*>(dst + size_t(y) * dstStride);
    for (int x = 0; x < dstWidth; ++x) {
      const int i = xs[x].index;
      const quint32 fx = xs[x].frac >> 8;
      out[x] = lerp(lerp(row0[i], row0[i + xStep], fx), lerp(row1[i], row1[i + xStep], fx), fy);
    }
  }
}

}  // namespace halvoren
