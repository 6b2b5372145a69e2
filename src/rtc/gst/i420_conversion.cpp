#include "rtc/gst/i420_conversion.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

namespace halvoren::rtc {

// libyuv names formats by the 32-bit word, so its "ARGB" is B, G, R, A in memory: our BGRx.

bool bgrxToI420(const uchar* bgrx, int bgrxStride, int width, int height, const I420Planes& out) {
  if (!bgrx || width <= 0 || height <= 0 || bgrxStride < width * 4 || !out.y || !out.u || !out.v)
    return false;
  return libyuv::ARGBToI420(bgrx, bgrxStride, out.y, out.yStride, out.u, out.uStride, out.v, out.vStride,
                            width, height) == 0;
}

bool i420ToBgrx(const I420ConstPlanes& in, int width, int height, uchar* bgrx, int bgrxStride) {
  if (!bgrx || width <= 0 || height <= 0 || bgrxStride < width * 4 || !in.y || !in.u || !in.v) return false;
  return libyuv::I420ToARGB(in.y, in.yStride, in.u, in.uStride, in.v, in.vStride, bgrx, bgrxStride, width,
                            height) == 0;
}

}  // namespace halvoren::rtc
