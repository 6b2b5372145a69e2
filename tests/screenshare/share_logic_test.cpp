// Pure steps of screen sharing: presets, constraints, downscale, encoding values, codec order,
// source lists, stored preferences, and the capture helpers (fit, scale, frame queue).
#include "core/async/clock.h"
#include "core/async/run_sync.h"
#include "platform/desktop_capturer.h"
#include "platform/linux/x11_capture_frame_queue.h"
#include "platform/linux/x11_capture_scale.h"
#include "rtc/rtc_types.h"
#include "services/session/screen_share.h"
#include "services/session/share_prefs.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace halvoren {
namespace {

// Ids match exactly. An unknown id, an empty one and the wrong case "MID" all give the low preset,
// so the id in the result can differ from the one asked for.
TEST(SharePresets, EveryIdAndFallback) {
  struct Row {
    const char* id;
    const char* expectId;
    int w, h;
    double fps;
    int bitrate;
  } rows[] = {{"low", "low", 1280, 720, 15, 800000},     {"mid", "mid", 1920, 1080, 24, 2500000},
              {"high", "high", 2560, 1440, 30, 5000000}, {"relay", "relay", 1280, 720, 12, 1200000},
              {"ultra", "low", 1280, 720, 15, 800000},   {"", "low", 1280, 720, 15, 800000},
              {"MID", "low", 1280, 720, 15, 800000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const ShareQuality q = presetForId(QString::fromLatin1(r.id));
    EXPECT_EQ(q.id, QLatin1String(r.expectId));
    EXPECT_EQ(q.width, r.w);
    EXPECT_EQ(q.height, r.h);
    EXPECT_EQ(q.fps, r.fps);
    EXPECT_EQ(q.bitrate, r.bitrate);
  }
}

// A reader backed by two plain fields. nullopt stands for a value that was never stored, which the
// loader is given separately from a stored empty string.
class StoredPrefs : public SharePrefsReader {
 public:
  std::optional<QString> quality, source;
  std::optional<QString> shareQualityId() override { return quality; }
  std::optional<QString> preferredSourceId() override { return source; }
};

TEST(SharePrefsLoad, StoredValuesBecomePresetAndSource) {
  struct Row {
    std::optional<QString> quality, source;
    const char* expectQuality;
    std::optional<QString> expectSource;
  } rows[] = {{"mid", "screen:1:0", "mid", "screen:1:0"},
              {std::nullopt, std::nullopt, "low", std::nullopt},
              {"bogus", "", "low", std::nullopt}};
  // A stored empty source loads as no source at all, and an unknown quality such as "bogus" loads
  // as the low preset.
  for (const Row& r : rows) {
    StoredPrefs prefs;
    prefs.quality = r.quality;
    prefs.source = r.source;
    const SharePrefs loaded = loadSharePrefs(prefs);
    // Comparing with presetForId checks only which preset was chosen; the numbers in each preset
    // are checked in SharePresets.
    EXPECT_EQ(loaded.quality, presetForId(QLatin1String(r.expectQuality)));
    EXPECT_EQ(loaded.sourceId, r.expectSource);
  }
}

TEST(DisplayMediaConstraints, ShapeAndOptionalDevice) {
  const QVariantMap with = displayMediaConstraints(1920, 1080, QStringLiteral("screen:1:0"), 24);
  EXPECT_EQ(with.value("audio"), QVariant(false));
  const QVariantMap video = with.value("video").toMap();
  EXPECT_EQ(video.value("cursor").toString(), "never");
  EXPECT_EQ(video.value("width").toInt(), 1920);
  EXPECT_EQ(video.value("height").toInt(), 1080);
  EXPECT_EQ(video.value("frameRate").toDouble(), 24);
  // The same size, rate and cursor limits appear a second time under "mandatory" and partly under
  // "optional", so a change to one form has to be made in the others too.
  const QVariantMap mandatory = video.value("mandatory").toMap();
  EXPECT_EQ(mandatory.value("maxWidth").toInt(), 1920);
  EXPECT_EQ(mandatory.value("maxHeight").toInt(), 1080);
  EXPECT_EQ(mandatory.value("maxFrameRate").toDouble(), 24);
  EXPECT_EQ(mandatory.value("minFrameRate").toInt(), 1);
  EXPECT_EQ(mandatory.value("cursor").toString(), "never");
  const QVariantList optional = video.value("optional").toList();
  // This is an ASSERT because the lines below index elements 0 and 2, which a shorter list would
  // not have.
  ASSERT_EQ(optional.size(), 3);
  EXPECT_EQ(optional[0].toMap().value("googCursor").toString(), "never");
  EXPECT_EQ(optional[2].toMap().value("maxHeight").toInt(), 1080);
  EXPECT_EQ(video.value("deviceId").toMap().value("exact").toString(), "screen:1:0");

  // A null id and a missing one both leave the deviceId key out altogether, rather than asking for
  // an exact match on an empty id.
  EXPECT_FALSE(displayMediaConstraints(1280, 720, QString(), 15).value("video").toMap().contains("deviceId"));
  EXPECT_FALSE(
      displayMediaConstraints(1280, 720, std::nullopt, 15).value("video").toMap().contains("deviceId"));

  // The capturer reads back what the map asks for.
  const CaptureConstraints c = CaptureConstraints::fromMediaConstraints(with);
  EXPECT_EQ(c.sourceId, "screen:1:0");
  EXPECT_EQ(c.maxWidth, 1920);
  EXPECT_EQ(c.maxHeight, 1080);
  EXPECT_EQ(c.frameRate, 24);
  EXPECT_FALSE(c.drawCursor);
}

// The factor is the larger of width/1280 and height/720: 1280x1440 gives max(1, 2) = 2. Small
// overshoots count as 1: 1433x806 is about 1.1195 times too wide and stays, while 1436x700 gives
// 1436/1280 = 1.121875. A missing or zero side gives 1 even when the other side is too large, and
// a smaller capture such as 640x360 is not enlarged.
TEST(CaptureDownscale, FactorFromCaptureSize) {
  const ShareQuality low = presetForId("low");
  struct Row {
    std::optional<int> w, h;
    double expect;
  } rows[] = {{2880, 1620, 2.25},    {1400, 780, 1},         {1280, 720, 1},          {1433, 806, 1},
              {1436, 700, 1.121875}, {std::nullopt, 720, 1}, {2560, std::nullopt, 1}, {0, 1440, 1},
              {640, 360, 1},         {1280, 1440, 2}};
  for (const Row& r : rows) {
    // In the trace, -1 stands for a side that is not known.
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(r.w.value_or(-1)).arg(r.h.value_or(-1)).toStdString());
    const double f = captureDownscaleFactor(r.w, r.h, low);
    EXPECT_NEAR(f, r.expect, 1e-9);
  }
}

// Expected values are bitrate, frame rate and downscale. Not being visible outranks quiet: both
// such rows give 50000 and 1 fps. Quiet alone lowers only the rate, from 24 to 6. A downscale of
// 1.04 is treated as 1. The limit can lower the preset's bitrate but not raise it (9000000 still
// gives 2500000), and a limit of 30000 does not push the hidden bitrate below 50000.
TEST(SenderEncoding, ValuesBySituation) {
  const ShareQuality mid = presetForId("mid");
  struct Row {
    bool visible, quiet;
    double downscale;
    std::optional<int> limit;
    SenderEncodingValues expect;
  } rows[] = {{true, false, 1, {}, {2500000, 24, 1}},
              {false, false, 1, {}, {50000, 1, 1}},
              {true, true, 1, {}, {2500000, 6, 1}},
              {false, true, 1, {}, {50000, 1, 1}},
              {true, false, 1.04, {}, {2500000, 24, 1}},
              {true, false, 2.25, {}, {2500000, 24, 2.25}},
              // The path's estimate lowers the bitrate only: frame rate and size stay.
              {true, false, 2.25, 1200000, {1200000, 24, 2.25}},
              {true, true, 1, 900000, {900000, 6, 1}},
              {true, false, 1, 9000000, {2500000, 24, 1}},
              {false, false, 1, 30000, {50000, 1, 1}}};
  for (const Row& r : rows) {
    EXPECT_EQ(senderEncodingFor(mid, r.visible, r.quiet, r.downscale, r.limit), r.expect)
        << r.visible << " " << r.quiet << " " << r.downscale << " " << r.limit.value_or(-1);
  }
  // A fractional preset rate is not truncated: 12.5 becomes 13, not 12.
  ShareQuality odd = mid;
  odd.fps = 12.5;
  EXPECT_EQ(senderEncodingFor(odd, true, false, 1).frameRate, 13);
}

// H264 entries move to the front whatever the case of their mime type, and both groups keep their
// relative order. With no H264 in the list, or an empty list, there is no result instead of an
// unchanged list.
TEST(CodecPreference, H264FirstKeepsStackOrder) {
  auto codec = [](const char* mime, const char* fmtp = "") {
    return rtc::RtcCodecCapability{QString::fromLatin1(mime), 90000, QString::fromLatin1(fmtp)};
  };
  const auto ordered = h264FirstCodecs({codec("video/VP8"), codec("video/H264", "a"), codec("video/rtx"),
                                        codec("video/h264", "b"), codec("video/VP9")});
  ASSERT_TRUE(ordered);
  QStringList got;
  // The fmtp text "a" or "b" is joined to the mime type, so the two H264 entries can be told apart
  // and their order checked.
  for (const auto& c : *ordered) got << c.mimeType + c.sdpFmtpLine;
  EXPECT_EQ(got, QStringList({"video/H264a", "video/h264b", "video/VP8", "video/rtx", "video/VP9"}));
  EXPECT_FALSE(h264FirstCodecs({}));
  EXPECT_FALSE(h264FirstCodecs({codec("video/VP8")}));
}

// A missing or null name is replaced by the id. An element with an empty or missing id, or one
// that is not an object, is skipped without failing the rest of the list.
TEST(SourcesList, ElementsWithoutNameOrId) {
  const QJsonArray sources = QJsonDocument::fromJson(R"([
    {"id": "screen:0:0", "name": "DP-1"},
    {"id": "screen:1:0"},
    {"id": "", "name": "ghost"},
    {"name": "no id"},
    "screen:9:0",
    {"id": "screen:2:0", "name": null}
  ])")
                                 .array();
  const std::vector<DesktopSourceInfo> expect{
      {"screen:0:0", "DP-1"}, {"screen:1:0", "screen:1:0"}, {"screen:2:0", "screen:2:0"}};
  EXPECT_EQ(parseSourcesList(sources), expect);
}

// One scale serves both sides, the smaller of maxW/w and maxH/h, and never above 1: 3840x1080 uses
// 1/3 and becomes 1280x360. For 1281x721 the height decides, 720/721, which makes the width about
// 1279.2; it is brought down to the even 1278. An empty side gives 0x0.
TEST(CaptureFit, KeepsAspectWithinPreset) {
  struct Row {
    int w, h, maxW, maxH, expectW, expectH;
  } rows[] = {{2880, 1620, 1280, 720, 1280, 720}, {1920, 1080, 1920, 1080, 1920, 1080},
              {1024, 768, 1280, 720, 960, 720},   {800, 600, 1280, 720, 800, 600},
              {3840, 1080, 1280, 720, 1280, 360}, {1281, 721, 1280, 720, 1278, 720},
              {0, 100, 1280, 720, 0, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(fitCaptureSize(r.w, r.h, r.maxW, r.maxH), QSize(r.expectW, r.expectH)) << r.w << "x" << r.h;
  }
}

TEST(CaptureScale, UniformAndGradientPictures) {
  // A uniform picture stays exactly that colour at any scale.
  const int sw = 90, sh = 50;
  std::vector<quint32> src(sw * sh, 0x00336699u);
  // 90x50 to 40x22 is a ratio of 2.25 by about 2.27, so target pixels do not line up with whole
  // source pixels.
  std::vector<quint32> dst(40 * 22, 0);
  scaleBgrx(reinterpret_cast<uchar*>(src.data()), sw * 4, sw, sh, reinterpret_cast<uchar*>(dst.data()),
            40 * 4, 40, 22);
  // The mask leaves out the top byte, which carries no colour.
  for (quint32 p : dst) ASSERT_EQ(p & 0xffffffu, 0x336699u);

  // Left half black, right half white: the scaled picture keeps the halves.
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[y * sw + x] = x < sw / 2 ? 0 : 0x00ffffffu;
  scaleBgrx(reinterpret_cast<uchar*>(src.data()), sw * 4, sw, sh, reinterpret_cast<uchar*>(dst.data()),
            40 * 4, 40, 22);
  // Column 2 maps to source columns around 4 to 7 and column 37 to around 83 to 86, both far from
  // the edge at 45 where black and white could blend.
  EXPECT_EQ(dst[5 * 40 + 2] & 0xff, 0u);
  EXPECT_EQ(dst[5 * 40 + 37] & 0xff, 255u);

  // Same size: a plain copy honouring both strides.
  std::vector<quint32> padded(sw * sh + sh, 0);
  scaleBgrx(reinterpret_cast<uchar*>(src.data()), sw * 4, sw, sh, reinterpret_cast<uchar*>(padded.data()),
            (sw + 1) * 4, sw, sh);
  // The target rows are 91 pixels long, so the last pixel of row 1 is at 91 + 89 = 180, against 90
  // + 89 = 179 in the source. Had the target stride been ignored, index 180 would hold the black
  // first pixel of row 2 instead of white.
  EXPECT_EQ(padded[1 * (sw + 1) + sw - 1], src[1 * sw + sw - 1]);
}

// push returns true when it had to drop the oldest item to make room, here 1.
TEST(FrameQueue, FullQueueDropsOldest) {
  DropOldestQueue<int> q(2);
  EXPECT_FALSE(q.push(1));
  EXPECT_FALSE(q.push(2));
  EXPECT_TRUE(q.push(3));
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), 3);
  q.push(4);
  q.close();
  // The 4 was still queued, so close discards what is waiting. A later push returns false as well,
  // so false does not mean the item was accepted.
  EXPECT_EQ(q.pop(), std::nullopt);
  EXPECT_FALSE(q.push(5));
}

}  // namespace
}  // namespace halvoren
