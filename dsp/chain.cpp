#include "dsp/chain.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/heap.h"

#include "dsp/bursts.h"
#include "dsp/clean.h"
#include "dsp/compress.h"
#include "dsp/declick.h"
#include "dsp/limit.h"
#include "dsp/workers.h"

namespace kavrimot {

namespace {

// Hands the memory the stages so far have freed back to the system. Burst
// repair's many small working buffers, freed on the pool's threads, would
// otherwise stay with the C library's per-thread heaps, and the track's
// largest arrays, which the cleaning allocates next, would come on top.
void returnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Keeps the working memory the stages free for their next blocks. Burst
// repair's restorations and the declicker's blocks each take and free a few
// hundred kilobytes; left to the C library's default, such a block is mapped
// fresh from the system each time it is taken and faulted in page by page,
// unless an earlier free happened to raise the library's threshold (on the
// crackly track: 99,000 page faults or 264,000, by the order in which the
// stages freed their memory). The track's own arrays (tens of megabytes) are
// still mapped and unmapped whole, and returnFreedMemory still hands back
// what burst repair leaves. On Windows the program's own operator new keeps
// such blocks while the restoration stages run (base/heap.h).
void keepWorkingMemory() {
#if defined(__GLIBC__)
  static const bool kept = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the library takes
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
  }();
  (void)kept;
#endif
}

}  // namespace

channelSet master(const channelSet& channels, int rate, const progressCallback& progress, const cancelToken* stop,
                  int workers, loudnessPair* measured) {
  keepWorkingMemory();
  // One pool for the whole track: its threads start once, and its stop token
  // ends a stage between two of its blocks.
  workerPool pool(workers > 0 ? workers : stageWorkers(), stop);
  loudness before;
  if (measured) before = measureLoudness(channels, rate, &pool);
  const size_t count = channels.size();
  channelSet working(count);
  {
    const heapReuse restorations;
    for (size_t i = 0; i < count; ++i) {
      const double index = static_cast<double>(i);
      const double total = static_cast<double>(count);
      working[i] = declick(
          channels[i], rate,
          [&](double x) { progress(static_cast<int>(9.0 * (index + x) / total) + 4, stageClicks); }, &pool);
      if (stopped(stop)) return {};
    }

    repairBursts(
        working, rate, [&](double x) { progress(static_cast<int>(3.0 * x) + 13, stageClicks); }, &pool);
  }
  returnFreedMemory();

  if (stopped(stop)) return {};
  cleanResult cleaned = cleanSpectrum(working, rate, progress, &pool);
  working = channelSet();  // the working arrays are no longer needed
  if (stopped(stop)) return {};

  const double makeUp = compress(cleaned.channels, cleaned.windowSum, rate, progress, &pool);
  if (stopped(stop)) return {};
  limitPeaks(cleaned.channels, rate, progress, makeUp, &pool);
  if (stopped(stop)) return {};
  if (measured) {
    const loudness after = measureLoudness(cleaned.channels, rate, &pool);
    if (stopped(stop)) return {};
    *measured = {before, after};
  }
  return std::move(cleaned.channels);
}

}  // namespace kavrimot
