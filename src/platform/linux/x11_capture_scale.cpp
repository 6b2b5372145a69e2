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
  if (qint64(width) * maxHeight >= qint64(height) * maxWidth)
    h = qint64(height) * maxWidth / width;
  else
    w = qint64(width) * maxHeight / height;
  w &= ~qint64(1);
  h &= ~qint64(1);
  return {int(std::max<qint64>(w, 2)), int(std::max<qint64>(h, 2))};
}

void scaleBgrx(const uchar* src, int srcStride, int srcWidth, int srcHeight, uchar* dst, int dstStride,
               int dstWidth, int dstHeight) {
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    const int rowBytes = dstWidth * 4;
    if (srcStride == dstStride) {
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
      double pos = (i + 0.5) * ratio - 0.5;
      pos = std::clamp(pos, 0.0, double(srcLen - 1));
      int idx = int(pos);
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
  const int xStep = srcWidth > 1 ? 4 : 0;
  const size_t yStep = srcHeight > 1 ? size_t(srcStride) : 0;
  for (int y = 0; y < dstHeight; ++y) {
    const uchar* row0 = src + size_t(ys[y].index) * srcStride;
    const uchar* row1 = row0 + yStep;
    const quint32 fy = ys[y].frac >> 8, gy = 256 - fy;  // 8-bit weights keep the sums in 32 bits
    quint32* out = reinterpret_cast<quint32*>(dst + size_t(y) * dstStride);
    for (int x = 0; x < dstWidth; ++x) {
      const int off = xs[x].index * 4;
      const quint32 fx = xs[x].frac >> 8, gx = 256 - fx;
      const uchar* a = row0 + off;
      const uchar* b = row1 + off;
      quint32 pixel = 0;
      for (int c = 0; c < 3; ++c) {
        const quint32 top = a[c] * gx + a[c + xStep] * fx;
        const quint32 bottom = b[c] * gx + b[c + xStep] * fx;
        pixel |= (((top * gy + bottom * fy) + 32768) >> 16) << (8 * c);
      }
      out[x] = pixel;
    }
  }
}

}  // namespace halvoren
