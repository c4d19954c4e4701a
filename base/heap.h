// Freed blocks kept for reuse while the restoration stages run, on Windows.
//
// The Windows heap gives blocks of more than about 64 KB back to the system
// when they are freed, so the next block of that size arrives as fresh pages,
// each faulted in and zeroed on first touch (about 2 µs a page under Wine).
// Burst repair takes and frees a few such blocks per restoration, some 6,000
// blocks and 700 MB on a crackly track, which made the stage half as slow
// again as on Linux, where the C library keeps them (see the chain's
// keepWorkingMemory).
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
