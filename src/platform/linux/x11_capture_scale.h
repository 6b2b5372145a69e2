#pragma once

#include <QSize>
#include <QtGlobal>

namespace halvoren {

// The size a width × height picture is sent at so that it fits inside maxWidth × maxHeight with
// its aspect kept. A picture that already fits keeps its size. Scaled sizes are rounded down to
// even numbers because the encoder's 4:2:0 planes need them.
QSize fitCaptureSize(int width, int height, int maxWidth, int maxHeight);

// Copies or scales a 32-bit BGRx picture. Scaling is bilinear in 16.16 fixed point; the
// destination must hold dstStride × dstHeight bytes.
void scaleBgrx(const uchar* src, int srcStride, int srcWidth, int srcHeight, uchar* dst, int dstStride,
               int dstWidth, int dstHeight);

}  // namespace halvoren
