// The privacy black-out against a real X server: the gamma ramps read back from Xvfb, which
// keeps and reports each CRTC's ramps like a real server, and the framebuffer read the way
// capture reads it.
#include "platform/linux/x11_privacy_screen.h"
#include "platform/linux/saved_gamma.h"
#include "support/xvfb_display.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace halvoren::test {
namespace {

// Every CRTC's red, green and blue ramps, as the server reports them now.
using Ramps = std::vector<std::vector<unsigned short>>;

class X11PrivacyScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.start(1280, 800)) << x.error().toStdString();
    ASSERT_TRUE(folder.isValid());
    display = XOpenDisplay(x.displayName().toLocal8Bit().constData());
    ASSERT_TRUE(display);
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    ASSERT_TRUE(r);
    for (int i = 0; i < r->ncrtc; ++i) crtcs.push_back(r->crtcs[i]);
    XRRFreeScreenResources(r);
    ASSERT_FALSE(crtcs.empty());
    // A ramp no server starts with, so putting it back is seen.
    for (RRCrtc crtc : crtcs) {
      const int size = XRRGetCrtcGammaSize(display, crtc);
      ASSERT_GT(size, 0) << "this X server keeps no gamma ramps";
      XRRCrtcGamma* g = XRRAllocGamma(size);
      for (int k = 0; k < size; ++k) {
        g->red[k] = (unsigned short)(k * 65535 / (size - 1));
        g->green[k] = (unsigned short)(k * 60000 / (size - 1));
        g->blue[k] = (unsigned short)(k * 50000 / (size - 1));
      }
      XRRSetCrtcGamma(display, crtc, g);
      XRRFreeGamma(g);
    }
    XSync(display, False);
    initial = ramps();
    // Something on the screen to read back.
    XSetWindowBackground(display, DefaultRootWindow(display), 0x3366cc);
    XClearWindow(display, DefaultRootWindow(display));
    XSync(display, False);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }

  Ramps ramps() {
    Ramps out;
    for (RRCrtc crtc : crtcs) {
      XRRCrtcGamma* g = XRRGetCrtcGamma(display, crtc);
      for (unsigned short* channel : {g->red, g->green, g->blue})
        out.emplace_back(channel, channel + g->size);
      XRRFreeGamma(g);
    }
    return out;
  }
  static bool allZero(const Ramps& r) {
    for (const auto& channel : r)
      for (unsigned short v : channel)
        if (v != 0) return false;
    return true;
  }
  // The framebuffer as capture reads it: the root window's pixels.
  std::vector<unsigned long> pixels() {
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 64, 64, AllPlanes, ZPixmap);
    std::vector<unsigned long> out;
    for (int y = 0; y < 64; y += 7)
      for (int xx = 0; xx < 64; xx += 7) out.push_back(XGetPixel(image, xx, y));
    XDestroyImage(image);
    return out;
  }
  QString statePath() const { return folder.filePath("profile/privacy-gamma.json"); }

  XvfbDisplay x;
  QTemporaryDir folder;
  Display* display = nullptr;
  std::vector<RRCrtc> crtcs;
  Ramps initial;
};

TEST_F(X11PrivacyScreenTest, DarkensEveryCrtcWithoutChangingTheCaptureAndRestores) {
  const std::vector<unsigned long> before = pixels();
  ASSERT_EQ(before.front(), 0x3366cc);
  auto screen = X11PrivacyScreen::open(statePath(), x.displayName());
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->darken(), PrivacyBlackout::applied);
  EXPECT_TRUE(screen->dark());
  EXPECT_TRUE(allZero(ramps()));
  EXPECT_EQ(pixels(), before) << "the framebuffer, which capture reads, is untouched";
  // The ramps to come back to are in the profile, for this user alone, while dark.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(statePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(screen->darken(), PrivacyBlackout::applied) << "twice is once";

  screen->restore();
  EXPECT_FALSE(screen->dark());
  EXPECT_EQ(ramps(), initial);
  EXPECT_FALSE(QFile::exists(statePath()));
  screen->restore();
  EXPECT_EQ(ramps(), initial);

  // Dark when the object goes (the session ended without privacy off): restored as well.
  EXPECT_EQ(screen->darken(), PrivacyBlackout::applied);
  screen.reset();
  EXPECT_EQ(ramps(), initial);
}

// A process that died dark left its saved ramps and dark screens; the next start restores them.
TEST_F(X11PrivacyScreenTest, TheNextStartRestoresWhatACrashLeftDark) {
  {
    auto screen = X11PrivacyScreen::open(statePath(), x.displayName());
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->darken(), PrivacyBlackout::applied);
    // What a crash leaves: the file, and the ramps still zero once the object is gone. Its
    // destructor would restore them, so the file is copied and the dark ramps set again.
    QFile::copy(statePath(), statePath() + ".kept");
  }
  ASSERT_EQ(ramps(), initial);
  for (RRCrtc crtc : crtcs) {
    XRRCrtcGamma* zero = XRRAllocGamma(XRRGetCrtcGammaSize(display, crtc));
    for (unsigned short* channel : {zero->red, zero->green, zero->blue})
      std::fill(channel, channel + zero->size, 0);
    XRRSetCrtcGamma(display, crtc, zero);
    XRRFreeGamma(zero);
  }
  XSync(display, False);
  ASSERT_TRUE(QFile::rename(statePath() + ".kept", statePath()));
  ASSERT_TRUE(allZero(ramps()));

  auto next = X11PrivacyScreen::open(statePath(), x.displayName());
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->dark());
  EXPECT_EQ(ramps(), initial);
  EXPECT_FALSE(QFile::exists(statePath()));
}

TEST(X11PrivacyScreenOpenTest, WithoutADisplayThereIsNoBackend) {
  QTemporaryDir folder;
  EXPECT_FALSE(X11PrivacyScreen::open(folder.filePath("g.json"), QStringLiteral(":987654")));
}

TEST(SavedGammaTest, WhatIsWrittenIsReadAndAnythingElseIsRefused) {
  SavedGamma saved{":5", {{59, {0, 100, 65535}, {1, 2, 3}, {7, 8, 9}}, {60, {5}, {6}, {7}}}};
  EXPECT_EQ(SavedGamma::fromJson(saved.toJson()), saved);
  const char* refused[] = {
      "",
      "[]",
      R"({"display":":5"})",
      R"({"display":5,"crtcs":[]})",
      R"({"display":":5","crtcs":[1]})",
      R"({"display":":5","crtcs":[{"id":"x","red":"AAA=","green":"AAA=","blue":"AAA="}]})",
      R"({"display":":5","crtcs":[{"id":"1","red":"AA==","green":"AA==","blue":"AA=="}]})",      // odd bytes
      R"({"display":":5","crtcs":[{"id":"1","red":"AAAA","green":"AAAAAAAA","blue":"AAAA"}]})",  // lengths
      R"({"display":":5","crtcs":[{"id":"1","red":"","green":"","blue":""}]})",
      R"({"display":":5","crtcs":[{"id":"1","red":"*!","green":"AAAA","blue":"AAAA"}]})",
  };
  for (const char* text : refused) EXPECT_FALSE(SavedGamma::fromJson(text)) << text;
  const SavedGamma empty{":1", {}};
  EXPECT_EQ(SavedGamma::fromJson(empty.toJson()), empty);
}

}  // namespace
}  // namespace halvoren::test
