// The runner bounds the allocator's arenas before anything else; the call must reach the C
// library rather than compile to nothing (the setting's name exists only once a libc header
// has been read).
#include "platform/linux/malloc_arenas.h"

#include <gtest/gtest.h>

namespace halvoren {
namespace {

TEST(MallocArenasTest, TheAllocatorTakesTheBound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer replaces the C allocator, which then has no arenas to bound";
#endif
  EXPECT_TRUE(limitMallocArenas());
}

}  // namespace
}  // namespace halvoren
