#include "platform/linux/malloc_arenas.h"

// Read first: the C library's own header is what defines __GLIBC__; tested before any libc
// header, the guards below would compile both calls to nothing.
#include <malloc.h>
#include <sys/prctl.h>

namespace halvoren {

bool limitMallocArenas() {
#if defined(__GLIBC__)
  constexpr int arenas = 2;
  return mallopt(M_ARENA_MAX, arenas) == 1;
#else
  return false;
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bool declineHugePages() {
#if defined(PR_SET_THP_DISABLE)
  return prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
#else
  return false;
#endif
}

void applyHostMemorySettings() {
  limitMallocArenas();
  declineHugePages();
}

}  // namespace halvoren
