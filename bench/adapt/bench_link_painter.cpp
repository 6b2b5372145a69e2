// Keeps an X display busy for bench_link: the whole picture scrolls down a few rows each frame
// and a new band of small coloured blocks (text-like) comes in at the top, with a few blocks
// changing elsewhere, at a fixed frame rate. An encoder needs more than a narrow link carries
// for this at full rate, and every frame differs from the one before.
//   bench_link_painter [fps=30]   (DISPLAY names the display)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include <X11/Xlib.h>

int main(int argc, char** argv) {
  const int fps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "bench_link_painter: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = DefaultRootWindow(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XSetSubwindowMode(display, gc, IncludeInferiors);
  std::mt19937 rng(5);
  constexpr int band = 6;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    XCopyArea(display, root, root, gc, 0, 0, width, height - band, 0, band);
    XSetForeground(display, gc, 0xf0f0f0);
    XFillRectangle(display, root, gc, 0, 0, width, band);
    for (int x = 0; x < width; x += 5 + int(rng() % 4)) {
      XSetForeground(display, gc, rng() & 0x3f3f3f);
      XFillRectangle(display, root, gc, x, 0, 2 + rng() % 3, 1 + rng() % band);
    }
    for (int i = 0; i < 8; ++i) {
      XSetForeground(display, gc, rng() & 0xffffff);
      XFillRectangle(display, root, gc, int(rng() % width), int(rng() % height), 20 + rng() % 120, 10 + rng() % 60);
    }
    XSync(display, False);
    next += std::chrono::microseconds(1000000 / fps);
    std::this_thread::sleep_until(next);
  }
}
