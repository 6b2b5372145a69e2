#include "platform/linux/malloc_arenas.h"

#include <malloc.h>

namespace halvoren {

bool limitMallocArenas() {
  // The C library's header defines the setting's name where the allocator has it; no compiler
  // macro says so before a libc header is read.
#if defined(M_ARENA_MAX)
  constexpr int arenas = 2;
  return mallopt(M_ARENA_MAX, arenas) == 1;
#else
  return false;
#endif
}

void releaseFreeMemory() {
#if defined(M_ARENA_MAX)
  malloc_trim(0);
#endif
}

}  // namespace halvoren
