/*
 * Takes one cache through its lookup states with real files in a temporary directory. The first
 * lookup of a path answers loading and the result arrives later, so the test pumps the event loop
 * until ready has fired for each file and then looks up again. Forgetting a path puts it back to
 * loading.
 */
#include "ui/features/history/thumbnail_cache.h"

#include "support/event_pump.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvoren::test {
using ui::ThumbnailCache;
namespace {

TEST(ThumbnailCache, DecodesOffTheLoopScaledToCoverAndRemembersBrokenFiles) {
  QTemporaryDir dir;
  const QString big = dir.filePath("big.png");
  QImage picture(1600, 900, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(big));
  const QString small = dir.filePath("small.png");
  ASSERT_TRUE(picture.scaled(80, 45).save(small));
  const QString broken = dir.filePath("broken.png");
  QFile f(broken);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not an image");
  f.close();
  const QString missing = dir.filePath("missing.png");

  ThumbnailCache cache;
  QSignalSpy ready(&cache, &ThumbnailCache::ready);
  const QSize tile(320, 200);
  for (const QString& path : {big, small, broken, missing})
    EXPECT_EQ(cache.lookup(path, tile).state, ThumbnailCache::State::loading);
  // Asking again while decoding starts nothing new.
  EXPECT_EQ(cache.lookup(big, tile).state, ThumbnailCache::State::loading);
  // Files that fail to decode signal ready too, hence four. The wait accepts more than four so
  // that the exact check after it can catch a second decode of the big picture.
  ASSERT_TRUE(pumpUntil([&] { return ready.count() >= 4; }));
  EXPECT_EQ(ready.count(), 4);

  const ThumbnailCache::Lookup b = cache.lookup(big, tile);
  ASSERT_EQ(b.state, ThumbnailCache::State::ready);
  // Decoded at the covering size, not at full size.
  EXPECT_EQ(b.image.height(), 200);
  // Covering 320x200 from 1600x900 takes the larger of the factors 0.2 and 0.222, which gives
  // 355.6x200; either rounding of the width is accepted.
  EXPECT_GE(b.image.width(), 355);
  EXPECT_LE(b.image.width(), 356);
  const ThumbnailCache::Lookup s = cache.lookup(small, tile);
  ASSERT_EQ(s.state, ThumbnailCache::State::ready);
  EXPECT_EQ(s.image.size(), QSize(80, 45));  // never scaled up
  EXPECT_EQ(cache.lookup(broken, tile).state, ThumbnailCache::State::broken);
  EXPECT_EQ(cache.lookup(missing, tile).state, ThumbnailCache::State::broken);

  // A forgotten file is decoded anew: a file that appeared since is no longer broken.
  ASSERT_TRUE(QFile::copy(small, missing));
  // The path was already answered as broken, so the new file is picked up only after this call.
  cache.forget(missing);
  EXPECT_EQ(cache.lookup(missing, tile).state, ThumbnailCache::State::loading);
  ASSERT_TRUE(pumpUntil([&] { return cache.lookup(missing, tile).state != ThumbnailCache::State::loading; }));
  EXPECT_EQ(cache.lookup(missing, tile).state, ThumbnailCache::State::ready);
}

}  // namespace
}  // namespace halvoren::test
