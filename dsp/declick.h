// Click removal for one channel.
//
// declick(x, rate, progress) returns a new array: x with detected clicks
// replaced by autoregressive interpolation. x is not changed. A sample is a
// click candidate when an order-24 model fitted to its 2048-sample block (plus
// 256 samples either side) misses it both forwards and backwards by far more
// than the block's median error; samples around clipped plateaus are exempt.
// Runs of candidates up to 0.8 ms long are interpolated from x; longer runs
// stay. The first and last 24 samples are never touched. progress gets end / n
// after each block whose model fit succeeded, in block order, on the calling
// thread (blocks are examined on several threads; the result does not depend
// on how many). The clipped plateaus are looked for only around the samples
// that miss both predictions, which marks those samples as protectedClipping
// would. The clicks are repaired side by side too: each reads only x.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/types.h"

namespace kavrimot {

class workerPool;

// pool: the chain's worker pool (none: the calling thread alone).
std::vector<float> declick(const std::vector<float>& x, int rate, const stageCallback& progress,
                           workerPool* pool = nullptr);

}  // namespace kavrimot
