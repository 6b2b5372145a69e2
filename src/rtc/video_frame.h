#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace halvoren::rtc {

// One uncompressed picture, always 32-bit BGRx (byte order B, G, R, unused), rows `stride`
// bytes apart. The pixel buffer is implicitly shared, so copies between threads are cheap and
// each holder owns what it sees.
struct VideoFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  QByteArray data;
  qint64 timestampUs = 0;  // steady-clock time of capture (or of decode on the receiving side)
  bool refine = false;     // the unchanged picture again right after a change (worth sharpening)

  bool isValid() const {
    return width > 0 && height > 0 && stride >= width * 4 && data.size() >= stride * height;
  }
  const uchar* row(int y) const {
    return reinterpret_cast<const uchar*>(data.constData()) + qsizetype(y) * stride;
  }
};

}  // namespace halvoren::rtc
