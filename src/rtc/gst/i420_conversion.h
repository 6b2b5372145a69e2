#pragma once

#include <QtGlobal>

namespace halvoren::rtc {

// The three planes of an I420 picture (chroma at half width and height, rounded up).
struct I420Planes {
  uchar* y = nullptr;
  int yStride = 0;
  uchar* u = nullptr;
  int uStride = 0;
  uchar* v = nullptr;
  int vStride = 0;
};

struct I420ConstPlanes {
  const uchar* y = nullptr;
  int yStride = 0;
  const uchar* u = nullptr;
  int uStride = 0;
  const uchar* v = nullptr;
  int vStride = 0;
};

// BT.601 limited range both ways, as the encoder and decoder expect. The general-purpose
// pipeline converter costs an order of magnitude more per 1080p frame than these SIMD paths,
// which is most of a sender's CPU at 30 fps. Any thread; false on bad sizes.
bool bgrxToI420(const uchar* bgrx, int bgrxStride, int width, int height, const I420Planes& out);
bool i420ToBgrx(const I420ConstPlanes& in, int width, int height, uchar* bgrx, int bgrxStride);

}  // namespace halvoren::rtc
