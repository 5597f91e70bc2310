// How the heap is shared between the program's threads.
#pragma once

namespace nuvo::platform {

// The largest number of heaps (arenas) that the allocator spreads the threads over.
inline constexpr int kHeapArenas = 2;

// Has every thread allocate from at most kHeapArenas heaps, unless MALLOC_ARENA_MAX in the
// environment asks for another number. Call it first thing, before any thread starts.
//
// Why: by default each thread that allocates while another holds the heap gets a heap of its
// own, up to eight per core, and what it frees stays in that heap for its next user. Each
// install (the download, the unzip, the client and its resolver run on threads of their own)
// left a few heaps a little fuller: about 0.8 MiB more per install in a program left running,
// 40 installs of a 52 MB archive taking it from 96 to 135 MiB; with two heaps, 89 to 93 MiB.
void share_heap_arenas();

}  // namespace nuvo::platform
