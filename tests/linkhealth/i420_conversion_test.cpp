/*
 * Checks the conversion between BGRX pixels and I420 planes in both directions. Solid-colour
 * images are converted to planes, compared with known values and converted back from those same
 * planes, so the second half depends on the first. A separate test passes bad sizes, a short
 * stride and a null source, and expects false.
 */
#include "rtc/gst/i420_conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace halvoren::rtc {
namespace {

struct Colour {
  const char* name;
  uchar r, g, b;
  int y, u, v;  // limited-range BT.601, what the encoder must receive
};

// Sizes include odd ones, whose last chroma sample covers a single column or row.
struct Size {
  int width, height;
};

TEST(I420Conversion, KnownColoursReachTheEncoderRightAndSurviveTheRoundTrip) {
  // For grey, Y is 16 + 219 * 128 / 255, about 126, and both chroma values sit at the neutral 128.
  const Colour colours[] = {
      {"black", 0, 0, 0, 16, 128, 128},      {"white", 255, 255, 255, 235, 128, 128},
      {"red", 255, 0, 0, 81, 90, 240},       {"green", 0, 255, 0, 145, 54, 34},
      {"blue", 0, 0, 255, 41, 240, 110},     {"grey", 128, 128, 128, 126, 128, 128},
      {"orange", 255, 128, 0, 146, 53, 193},
  };
  const Size sizes[] = {{2, 2}, {16, 8}, {5, 3}};
  for (const Size& size : sizes) {
    // Chroma sizes round up: 5x3 pixels need 3x2 samples, where plain halving would give 2x1 and
    // lose the last column and row.
    const int w = size.width, h = size.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int stride = w * 4 + 8;  // padded rows, as a capture hands them out
    for (const Colour& c : colours) {
      SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
      // The padding keeps 0xEE, so a converter that ignores the stride mixes it into the picture
      // and misses the expected colours.
      std::vector<uchar> bgrx(size_t(stride) * h, 0xEE);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uchar* p = &bgrx[size_t(y) * stride + size_t(x) * 4];
          p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0;
        }
      std::vector<uchar> yp(size_t(w) * h), up(size_t(cw) * ch), vp(size_t(cw) * ch);
      ASSERT_TRUE(bgrxToI420(bgrx.data(), stride, w, h, {yp.data(), w, up.data(), cw, vp.data(), cw}));
      for (uchar y : yp) EXPECT_NEAR(y, c.y, 2);
      for (uchar u : up) EXPECT_NEAR(u, c.u, 2);
      for (uchar v : vp) EXPECT_NEAR(v, c.v, 2);

      std::vector<uchar> back(size_t(w) * 4 * h, 0);
      ASSERT_TRUE(i420ToBgrx({yp.data(), w, up.data(), cw, vp.data(), cw}, w, h, back.data(), w * 4));
      // The tolerance is wider than for the planes because the way back magnifies chroma rounding:
      // one step of U moves blue by about 2. The fourth byte is not compared.
      for (int i = 0; i < w * h; ++i) {
        EXPECT_NEAR(back[size_t(i) * 4 + 0], c.b, 4);
        EXPECT_NEAR(back[size_t(i) * 4 + 1], c.g, 4);
        EXPECT_NEAR(back[size_t(i) * 4 + 2], c.r, 4);
      }
    }
  }
}

TEST(I420Conversion, RefusesBadSizes) {
  std::vector<uchar> buf(64, 0);
  const I420Planes out{buf.data(), 2, buf.data(), 1, buf.data(), 1};
  const I420ConstPlanes in{buf.data(), 2, buf.data(), 1, buf.data(), 1};
  struct Row {
    int width, height, stride;
  };
  // Zero width, zero height, a stride one byte short of 2 * 4, and a negative width. The remaining
  // values in each row are valid, so one fault alone must cause the refusal.
  for (const Row& r : {Row{0, 2, 8}, Row{2, 0, 8}, Row{2, 2, 7}, Row{-2, 2, 8}}) {
    EXPECT_FALSE(bgrxToI420(buf.data(), r.stride, r.width, r.height, out)) << r.width << "x" << r.height;
    EXPECT_FALSE(i420ToBgrx(in, r.width, r.height, buf.data(), r.stride)) << r.width << "x" << r.height;
  }
  EXPECT_FALSE(bgrxToI420(nullptr, 8, 2, 2, out));
}

}  // namespace
}  // namespace halvoren::rtc
