// The runner bounds the allocator's arenas before anything else; the call must reach the C
// library rather than compile to nothing (the setting's name exists only once a libc header
// has been read).
#include "platform/linux/malloc_arenas.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace halvoren {
namespace {

TEST(MallocArenasTest, TheAllocatorTakesTheBound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer replaces the C allocator, which then has no arenas to bound";
#endif
  EXPECT_TRUE(limitMallocArenas());
}

// The kernel must report the process as declining huge pages afterwards; the test gives the
// setting back so that the rest of this binary runs as it would have.
TEST(MallocArenasTest, TheKernelRecordsTheHugePageOptOut) {
  const int before = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
  ASSERT_GE(before, 0) << "this kernel has no per-process huge-page setting";
  ASSERT_TRUE(declineHugePages());
  EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1);
  prctl(PR_SET_THP_DISABLE, before, 0, 0, 0);
}

}  // namespace
}  // namespace halvoren
