// Spectral noise cleaning above 350 Hz against the track's own noise profile.
//
// cleanSpectrum(channels, rate, progress) reads the channels and returns new
// cleaned arrays together with windowSum, the per-sample sum of the synthesis
// windows that the compressor divides out. Reports stages 3, 4 and 5.
#pragma once

#include "dsp/types.h"

namespace kavrimot {

struct cleanResult {
  channelSet channels;
  std::vector<float> windowSum;
};

cleanResult cleanSpectrum(const channelSet& channels, int rate, const progressCallback& progress);

}  // namespace kavrimot
