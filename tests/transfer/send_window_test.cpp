#include "services/session/send_window.h"
#include "services/session/file_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace halvoren;

namespace {

constexpr qint64 kBase = FileSender::sendWindowChunks;
constexpr qint64 kLimit = FileSender::maxWindowChunks;

struct Path {
  const char* name;
  bool announced;      // the receiver sent its "window"
  double chunksPerMs;  // what the bottleneck delivers
  qint64 rttMs;
};

// A sender that keeps the window full over a path with a bottleneck queue and a fixed round
// trip; each delivered chunk is acknowledged (as the next index) half a round trip later.
struct PathRun {
  qint64 window = 0;
  double deliveredPerMs = 0;
};

PathRun drive(const Path& path, qint64 ms) {
  SendWindow window(kBase, FileSender::chunkBytes);
  if (path.announced) window.allowUpTo(kLimit);
  qint64 next = 0, acked = 0;
  double bottleneckFree = 0;                   // when the bottleneck has sent what it holds
  std::deque<std::pair<double, qint64>> acks;  // arrival time, next index
  for (qint64 now = 0; now < ms; ++now) {
    while (!acks.empty() && acks.front().first <= double(now)) {
      acked = acks.front().second;
      acks.pop_front();
      window.acknowledged(acked, now);
    }
    while (next - acked < window.chunks()) {
      window.sent(next, now);
      bottleneckFree =
          std::max(bottleneckFree, double(now) + double(path.rttMs) / 2) + 1.0 / path.chunksPerMs;
      ++next;
      acks.emplace_back(bottleneckFree + double(path.rttMs) / 2, next);
    }
  }
  return {window.chunks(), double(acked) / double(ms)};
}

}  // namespace

TEST(SendWindowTest, GrowsToWhatTheLongPathHoldsOnlyForAReceiverThatAnnouncedIt) {
  const Path paths[] = {
      {"quiet receiver, long fast path", false, 20.0, 60},
      {"announced, long fast path", true, 20.0, 60},
      {"announced, narrow path", true, 0.5, 60},
      {"announced, short path", true, 20.0, 1},
  };
  for (const Path& path : paths) {
    const PathRun run = drive(path, 20000);
    const double bdp = path.chunksPerMs * double(path.rttMs);
    SCOPED_TRACE(path.name);
    EXPECT_GE(run.window, kBase);
    EXPECT_LE(run.window, path.announced ? kLimit : kBase);
    if (!path.announced) continue;
    // Enough in flight to fill the path when the limit allows it, and not much more than twice
    // the path's own capacity: the rest would only wait in the bottleneck's queue. (On a path
    // shorter than the base window, the base window's own queue and the millisecond clock make
    // the shortest round trip read a little long.)
    EXPECT_GE(double(run.window), std::min(bdp, double(kLimit)));
    EXPECT_LE(double(run.window), std::max(2.2 * bdp + 1, 3.0 * double(kBase)));
    EXPECT_GE(run.deliveredPerMs, 0.9 * std::min(path.chunksPerMs, double(kLimit) / double(path.rttMs)));
  }
}

TEST(SendWindowTest, AnAnnouncementBelowTheBaseKeepsTheBase) {
  SendWindow window(kBase, FileSender::chunkBytes);
  window.allowUpTo(4);
  for (qint64 i = 0; i < 400; ++i) {
    window.sent(i, i);
    window.acknowledged(i + 1, i + 60);
  }
  EXPECT_EQ(window.chunks(), kBase);
}
