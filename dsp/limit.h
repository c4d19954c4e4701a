// Look-ahead peak limiter with make-up gain, ending with the track's peak at
// exactly -1 dBFS.
//
// limitPeaks(channels, rate, progress, makeUp) changes the arrays in place.
// Reports stage 7.
#pragma once

#include "dsp/types.h"

namespace kavrimot {

void limitPeaks(channelSet& channels, int rate, const progressCallback& progress, double makeUp);

}  // namespace kavrimot
