#include "ui/viewer/x_screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>

namespace halvoren::test {

namespace {
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
}  // namespace

QImage grabXScreen(const QString& displayName) {
  const QByteArray name = displayName.toLocal8Bit();
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name.constData()));
  if (!display) return {};
  const Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display.get(), root, &attributes) == 0) return {};
  std::unique_ptr<XImage, ImageDestroyer> image(
      XGetImage(display.get(), root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap));
  if (!image || image->bits_per_pixel != 32) return {};
  // 24-bit TrueColor in 32-bit units is BGRx in memory, which is what RGB32 is on this machine.
  QImage out(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y)
    std::memcpy(out.scanLine(y), image->data + static_cast<qsizetype>(y) * image->bytes_per_line,
                static_cast<size_t>(attributes.width) * 4);
  return out;
}

}  // namespace halvoren::test
