// The block pipeline of the dynamics stages.
//
// The compressor and the limiter go through the track in blocks of samples,
// each block through the same steps in order. Some steps are recurrences that
// must see the samples in order (a filter, an envelope, a gain release, a
// running sum): such an ordered step takes a whole block on one thread. The
// other steps depend only on their own samples and are split into pieces
// that any thread takes. In round r, the step of lag k works on block r − k,
// so every step runs on its own block and all of them share the round's one
// hand-off to the pool: each block still meets its steps in order, and each
// recurrence meets the blocks in order. An ordered step may reach further
// back: in round r it is handed block r − lag and also runs while any block
// down to r − lag − reach remains, for recurrences on several blocks at once
// that one thread can overlap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/workers.h"

namespace kavrimot {

struct sampleBlock {
  int64_t index = 0;
  int64_t start = 0;
  int64_t count = 0;  // 0 before the first and after the last block
};

struct pipelineStep {
  int lag;       // works on block r − lag in round r (may be negative: ahead)
  bool ordered;  // one task for the whole block, else pieces of `grain`
  // Samples [begin, end) of the block, offsets from its start.
  std::function<void(const sampleBlock&, int64_t begin, int64_t end, int worker)> work;
  // Ordered steps only: the blocks further back that it works on too (it is
  // then also handed blocks of count 0).
  int reach = 0;
};

// Block b of n samples in blocks of blockSamples (count 0 outside them).
inline sampleBlock pipelineBlock(int64_t b, int64_t n, int64_t blockSamples) {
  const int64_t blocks = (n + blockSamples - 1) / blockSamples;
  if (b < 0 || b >= blocks) return sampleBlock{b, 0, 0};
  return sampleBlock{b, b * blockSamples, std::min(blockSamples, n - b * blockSamples)};
}

// Runs the steps over n samples in blocks of blockSamples. afterRound(r) runs
// on the calling thread after each round (for progress). Returns early,
// incomplete, once the pool is stopped.
inline void runPipeline(workerPool& crew, int64_t n, int64_t blockSamples, int64_t grain,
                        const std::vector<pipelineStep>& steps, const std::function<void(int64_t round)>& afterRound) {
  const int64_t blocks = (n + blockSamples - 1) / blockSamples;
  int lowest = 0, highest = 0;
  for (const pipelineStep& s : steps) {
    lowest = std::min(lowest, s.lag);
    highest = std::max(highest, s.lag + s.reach);
  }
  // Whether the step has a block to work on in round r.
  const auto busy = [&](const pipelineStep& s, int64_t r) { return r - s.lag >= 0 && r - s.lag - s.reach < blocks; };
  struct item {
    const pipelineStep* step;
    sampleBlock block;
    int64_t begin, end;
  };
  std::vector<item> items;
  for (int64_t r = lowest; r < blocks + highest; ++r) {
    items.clear();
    for (const pipelineStep& s : steps) {
      if (!busy(s, r)) continue;
      const sampleBlock k = pipelineBlock(r - s.lag, n, blockSamples);
      if (s.ordered) {
        items.push_back({&s, k, 0, k.count});
        continue;
      }
      for (int64_t begin = 0; begin < k.count; begin += grain)
        items.push_back({&s, k, begin, std::min(begin + grain, k.count)});
    }
    // Ordered steps first: they are the longest single tasks.
    std::stable_partition(items.begin(), items.end(), [](const item& i) { return i.step->ordered; });
    crew.run(static_cast<int64_t>(items.size()), [&](int64_t i, int worker) {
      const item& it = items[static_cast<size_t>(i)];
      it.step->work(it.block, it.begin, it.end, worker);
    });
    if (crew.stopped()) return;
    if (afterRound) afterRound(r);
  }
}

}  // namespace kavrimot
