// The process's memory policy: how freed blocks are kept for the next ones.
//
// applyMemoryPolicy() is called by each program once at its start, before
// any track. With glibc it keeps the working blocks the stages free for
// their next ones: burst repair's restorations and the declicker's blocks
// each take and free a few hundred kilobytes; left to the C library's
// default, such a block is mapped fresh from the system each time it is
// taken and faulted in page by page, unless an earlier free happened to
// raise the library's threshold (on the crackly track: 99,000 page faults or
// 264,000, by the order in which the stages freed their memory). A track's
// own arrays (tens of megabytes) are still mapped and unmapped whole.
//
// returnFreedMemory() hands what has been freed back to the system (glibc;
// elsewhere nothing): burst repair's many small working buffers, freed on
// the pool's threads, would otherwise stay with the C library's per-thread
// heaps, and the track's largest arrays, which the cleaning allocates next,
// would come on top.
//
// heapReuse: freed blocks kept for reuse while the restoration stages run,
// on Windows.
//
// The Windows heap gives blocks of more than about 64 KB back to the system
// when they are freed, so the next block of that size arrives as fresh pages,
// each faulted in and zeroed on first touch (about 2 µs a page under Wine).
// Burst repair takes and frees a few such blocks per restoration, some 6,000
// blocks and 700 MB on a crackly track, which made the stage half as slow
// again as on Linux, where the C library keeps them (applyMemoryPolicy).
//
// So on Windows the program's operator new and delete keep freed blocks of
// 64 KB to 32 MB taken while a `heapReuse` object lives: sizes are rounded
// up to one of eight steps per power of two, a freed block waits on its
// step's list, and the next request of that step takes the block freed last.
// At most 64 MB are kept in all; beyond that, for every other size and
// outside such a scope, blocks go to and from the C runtime as before. When the last
// scope ends, every kept block goes back, so that blocks of one stage never
// add to a later stage's peak. Thread-safe. Elsewhere a scope does nothing.
#pragma once

#include <cstddef>

namespace kavrimot {

void applyMemoryPolicy();
void returnFreedMemory();

class heapReuse {
 public:
#if defined(_WIN32)
  heapReuse();
  ~heapReuse();
#else
  heapReuse() {}
  ~heapReuse() {}
#endif
  heapReuse(const heapReuse&) = delete;
  heapReuse& operator=(const heapReuse&) = delete;
};

#if defined(_WIN32)
// Bytes held in freed blocks, waiting for reuse.
size_t keptHeapBytes();

inline constexpr size_t smallestKeptBlock = size_t{64} << 10;
inline constexpr size_t largestKeptBlock = size_t{32} << 20;
inline constexpr size_t mostHeapBytesKept = size_t{64} << 20;
#endif

}  // namespace kavrimot
