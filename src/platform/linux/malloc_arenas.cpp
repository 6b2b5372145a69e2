#include "platform/linux/malloc_arenas.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace halvoren {

namespace {
constexpr int kArenas = 2;
}

bool limitMallocArenas() {
#if defined(__GLIBC__)
  return mallopt(M_ARENA_MAX, kArenas) == 1;
#else
  return false;
#endif
}

}  // namespace halvoren
