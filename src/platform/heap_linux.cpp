/*
 * Caps the allocator at kHeapArenas heaps unless MALLOC_ARENA_MAX already sets the number.
 */
#include "platform/heap.hpp"

#include <malloc.h>

#include <cstdlib>

namespace nuvo::platform {

void share_heap_arenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  ::mallopt(M_ARENA_MAX, kHeapArenas);
}

}  // namespace nuvo::platform
