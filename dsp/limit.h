// Look-ahead peak limiter with make-up gain, ending with the track's peak at
// exactly −1 dBFS.
//
// limitPeaks(channels, rate, progress, makeUp) multiplies every sample by the
// make-up gain, holds each at or below the ceiling c = 10^(−0.05) with a gain
// that drops at once, lookAhead(rate) samples (5 ms) before a peak arrives, and
// recovers with an 80 ms release; then scales the whole track so that its
// highest |sample| is c. An all-zero track stays all zero. The arrays (one or
// two float32 channels of equal length) are changed in place. Reports stage 7
// (79–95 %).
#pragma once

#include "dsp/types.h"

namespace kavrimot {

class workerPool;

// pool: the chain's worker pool (none: the calling thread alone).
void limitPeaks(channelSet& channels, int rate, const progressCallback& progress, double makeUp,
                workerPool* pool = nullptr);

// The look-ahead in samples: 5 ms rounded to the nearest sample, at least 1.
int lookAhead(int rate);

}  // namespace kavrimot
