// The program's operator new and delete on Windows: blocks of 64 KB to 32 MB
// are kept for reuse when freed inside a heapReuse scope (see platform/memory.h).
// Every block carries a header of 16 bytes, which keeps the C runtime's
// 16-byte alignment and holds the block's rounded size, or 0 for a block
// that is never kept.

#include "platform/memory.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace kavrimot {

namespace {

constexpr size_t headerBytes = 16;
constexpr int stepsPerDoubling = 8;
constexpr int smallestShift = 16;  // 64 KB
constexpr int largestShift = 25;   // 32 MB
static_assert(smallestKeptBlock == size_t{1} << smallestShift && largestKeptBlock == size_t{1} << largestShift);

constexpr int stepCount = (largestShift - smallestShift) * stepsPerDoubling + 1;

int highestBit(size_t n) { return 63 - __builtin_clzll(n); }

// A kept size: n rounded up to the next of eight steps between two powers
// of two (at most 1/8 more), for n in [smallestKeptBlock, largestKeptBlock].
size_t keptSize(size_t n) {
  const size_t step = size_t{1} << (highestBit(n) - 3);
  return (n + step - 1) & ~(step - 1);
}

int stepOf(size_t kept) {
  const int shift = highestBit(kept);
  return (shift - smallestShift) * stepsPerDoubling + static_cast<int>(kept >> (shift - 3)) - stepsPerDoubling;
}

// A freed block waiting on its step's list links to the next one there.
struct keptBlock {
  keptBlock* next;
};

SRWLOCK lock = SRWLOCK_INIT;
std::array<keptBlock*, stepCount> lists{};
size_t keptBytes = 0;
// heapReuse objects alive; changed under the lock, read without it by
// allocate, for which a scope starting or ending meanwhile makes no difference.
std::atomic<int> scopes = 0;

void* takeKept(size_t kept) {
  const int step = stepOf(kept);
  AcquireSRWLockExclusive(&lock);
  keptBlock* block = lists[step];
  if (block != nullptr) {
    lists[step] = block->next;
    keptBytes -= kept;
  }
  ReleaseSRWLockExclusive(&lock);
  return block;
}

// True when the block now waits for reuse.
bool keep(void* p, size_t kept) {
  AcquireSRWLockExclusive(&lock);
  const bool room = scopes.load(std::memory_order_relaxed) > 0 && keptBytes + kept <= mostHeapBytesKept;
  if (room) {
    auto* block = static_cast<keptBlock*>(p);
    const int step = stepOf(kept);
    block->next = lists[step];
    lists[step] = block;
    keptBytes += kept;
  }
  ReleaseSRWLockExclusive(&lock);
  return room;
}

// header + bytes from the C runtime, asking the new-handler while there is
// one; null when there is none.
void* fromRuntime(size_t bytes, size_t recorded) {
  if (bytes > SIZE_MAX - headerBytes) return nullptr;
  for (;;) {
    if (void* base = std::malloc(headerBytes + bytes)) {
      *static_cast<size_t*>(base) = recorded;
      return static_cast<char*>(base) + headerBytes;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    handler();  // may throw std::bad_alloc
  }
}

void* allocate(size_t n) {
  if (n < smallestKeptBlock || n > largestKeptBlock || scopes.load(std::memory_order_relaxed) == 0)
    return fromRuntime(n, 0);
  const size_t kept = keptSize(n);
  if (void* p = takeKept(kept)) return p;
  return fromRuntime(kept, kept);
}

void release(void* p) {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - headerBytes;
  const size_t kept = *reinterpret_cast<const size_t*>(base);
  if (kept != 0 && keep(p, kept)) return;
  std::free(base);
}

void* allocateOrThrow(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}

}  // namespace

heapReuse::heapReuse() {
  AcquireSRWLockExclusive(&lock);
  scopes.fetch_add(1, std::memory_order_relaxed);
  ReleaseSRWLockExclusive(&lock);
}

// The last scope takes every kept block off the lists and frees them.
heapReuse::~heapReuse() {
  std::array<keptBlock*, stepCount> taken{};
  AcquireSRWLockExclusive(&lock);
  if (scopes.fetch_sub(1, std::memory_order_relaxed) == 1) {
    taken = lists;
    lists.fill(nullptr);
    keptBytes = 0;
  }
  ReleaseSRWLockExclusive(&lock);
  for (keptBlock* block : taken)
    while (block != nullptr) {
      keptBlock* next = block->next;
      std::free(reinterpret_cast<char*>(block) - headerBytes);
      block = next;
    }
}

// The operator new below is the whole policy: it is in force from the start,
// and the Windows heap hands freed memory back by itself.
void applyMemoryPolicy() {}
void returnFreedMemory() {}

size_t keptHeapBytes() {
  AcquireSRWLockShared(&lock);
  const size_t bytes = keptBytes;
  ReleaseSRWLockShared(&lock);
  return bytes;
}

}  // namespace kavrimot

// The replaceable forms without an alignment argument; the aligned forms stay
// the library's own, a separate pair of their own.
void* operator new(size_t n) { return kavrimot::allocateOrThrow(n); }
void* operator new[](size_t n) { return kavrimot::allocateOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return kavrimot::allocate(n);
  } catch (...) {  // a new-handler that threw
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
void operator delete(void* p) noexcept { kavrimot::release(p); }
void operator delete[](void* p) noexcept { kavrimot::release(p); }
void operator delete(void* p, size_t) noexcept { kavrimot::release(p); }
void operator delete[](void* p, size_t) noexcept { kavrimot::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kavrimot::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kavrimot::release(p); }
