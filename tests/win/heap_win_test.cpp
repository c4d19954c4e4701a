// The program's operator new and delete on Windows: inside a reuse scope,
// freed blocks of the kept sizes wait for reuse, within the bound, and never
// reach two owners; outside one, and once it ends, nothing is kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "platform/memory.h"

namespace kavrimot {
namespace {

bool aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

TEST(WinHeap, KeptSizesAndTheirEdges) {
  struct testCase {
    size_t bytes;
    size_t kept;  // what a free of such a block adds to the kept bytes
  };
  const testCase cases[] = {
      {0, 0},
      {smallestKeptBlock - 1, 0},
      {smallestKeptBlock, smallestKeptBlock},
      {smallestKeptBlock + 1, smallestKeptBlock + 8192},  // steps of 1/8 of 64 KB
      {200000, 212992},                                    // 13 steps of 16 KB
      {(size_t{1} << 20) - 1, size_t{1} << 20},            // rounds up to the next power of two
      {largestKeptBlock, largestKeptBlock},
      {largestKeptBlock + 1, 0},
  };
  for (const auto& c : cases) {
    const heapReuse scope;
    void* p = ::operator new(c.bytes);
    if (c.bytes > 0) std::memset(p, 0x5A, c.bytes);
    const bool alignedP = aligned16(p);
    ::operator delete(p);
    const size_t afterFree = keptHeapBytes();
    void* q = ::operator new(c.bytes);
    const size_t afterReuse = keptHeapBytes();
    ::operator delete(q);
    EXPECT_TRUE(alignedP) << c.bytes;
    EXPECT_EQ(afterFree, c.kept) << c.bytes;
    EXPECT_EQ(afterReuse, 0u) << c.bytes;
    if (c.kept != 0) {
      EXPECT_EQ(q, p) << c.bytes << ": the block freed last is taken again";
    }
  }
  EXPECT_EQ(keptHeapBytes(), 0u) << "the scope's end hands the blocks back";
}

TEST(WinHeap, NothingIsKeptOutsideAScope) {
  ::operator delete(::operator new(size_t{1} << 20));
  EXPECT_EQ(keptHeapBytes(), 0u);
  void* before = ::operator new(size_t{1} << 20);  // taken outside a scope: never kept
  {
    const heapReuse outer;
    void* inside = ::operator new(size_t{1} << 20);
    {
      const heapReuse inner;
      ::operator delete(before);
      ::operator delete(inside);
    }
    EXPECT_EQ(keptHeapBytes(), size_t{1} << 20) << "an inner scope's end keeps what the outer one holds";
  }
  EXPECT_EQ(keptHeapBytes(), 0u);
}

TEST(WinHeap, KeepsAtMostTheBoundAndHandsTheRestBack) {
  const heapReuse scope;
  constexpr size_t megabyte = size_t{1} << 20;
  std::vector<void*> blocks(mostHeapBytesKept / megabyte + 16);
  for (void*& b : blocks) b = ::operator new(megabyte);
  for (void* b : blocks) ::operator delete(b);
  EXPECT_EQ(keptHeapBytes(), mostHeapBytesKept);
  // A block of another step still goes back to the runtime when there is no room.
  ::operator delete(::operator new(3 * megabyte / 2));
  EXPECT_EQ(keptHeapBytes(), mostHeapBytesKept);
}

TEST(WinHeap, TooLargeARequestFailsAsTheStandardSays) {
  volatile size_t huge = SIZE_MAX - 8;  // no room for the header
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_THROW(::operator delete(::operator new(huge)), std::bad_alloc);
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete(b);
}

// Threads take and free blocks of many kept sizes, a few held at once, each
// filled with its owner's mark and checked before it is freed: a block handed
// to two owners, or a list broken by a race, shows as a foreign mark.
TEST(WinHeap, ThreadsNeverShareABlock) {
  const heapReuse scope;
  constexpr int threads = 8, rounds = 3000, held = 4;
  std::vector<int> foreign(threads, 0);
  std::vector<std::thread> crew;
  for (int t = 0; t < threads; ++t)
    crew.emplace_back([t, &foreign] {
      uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(t + 1);
      struct block {
        uint32_t* words = nullptr;
        size_t count = 0;
        uint32_t mark = 0;
      };
      block slots[held];
      for (int r = 0; r < rounds; ++r) {
        block& s = slots[r % held];
        if (s.words != nullptr) {
          for (size_t i = 0; i < s.count; i += 97) foreign[t] += s.words[i] != s.mark;
          foreign[t] += s.words[s.count - 1] != s.mark;
          ::operator delete[](s.words);
        }
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const size_t bytes = smallestKeptBlock / 2 + (state >> 33) % (4 * smallestKeptBlock);
        s.count = bytes / sizeof(uint32_t);
        s.mark = static_cast<uint32_t>(t) << 24 | static_cast<uint32_t>(r);
        s.words = static_cast<uint32_t*>(::operator new[](s.count * sizeof(uint32_t)));
        for (size_t i = 0; i < s.count; ++i) s.words[i] = s.mark;
      }
      for (block& s : slots) ::operator delete[](s.words);
    });
  for (auto& c : crew) c.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(foreign[t], 0) << "thread " << t;
  EXPECT_LE(keptHeapBytes(), mostHeapBytesKept);
}

}  // namespace
}  // namespace kavrimot
