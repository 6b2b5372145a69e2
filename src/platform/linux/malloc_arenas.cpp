#include "platform/linux/malloc_arenas.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace halvoren {

bool limitMallocArenas() {
#if defined(__GLIBC__)
  constexpr int arenas = 2;
  return mallopt(M_ARENA_MAX, arenas) == 1;
#else
  return false;
#endif
}

}  // namespace halvoren
