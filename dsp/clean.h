// Spectral noise cleaning above 350 Hz against the track's own noise profile.
//
// cleanSpectrum(channels, rate, progress) reads the channels (one or two
// float32 arrays of equal length n; rate 8000–192000 Hz) and returns new arrays
// together with windowSum. The frames are 2048 samples with a hop of 512; the
// profile is the mean magnitude spectrum of the quietest 12 % of the frames
// that lie wholly inside the track. The returned arrays are the weighted
// overlap-add Σ w·y of the cleaned frames, NOT yet divided by windowSum (the
// per-sample Σ w², 1.5 everywhere to float32 rounding): the compressor does
// that division. Reports stages 3 (16–26 %), 4 (27–32 %) and 5 (33–69 %).
//
// The frames are analysed and resynthesised on several threads; everything
// whose order matters (the gains carried from frame to frame, the profile's
// sum, the float32 output sums) keeps the frame order. The quietest frames are
// found from guaranteed brackets of every frame's energy (kernels/rough_spectrum.h);
// only the frames whose rank the brackets leave open are measured exactly, so
// the choice is the one exact energies of all frames give.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/types.h"

namespace kavrimot {

struct cleanResult {
  channelSet channels;
  std::vector<float> windowSum;
};

class workerPool;

// pool: the chain's worker pool (none: the calling thread alone).
cleanResult cleanSpectrum(const channelSet& channels, int rate, const progressCallback& progress,
                          workerPool* pool = nullptr);

}  // namespace kavrimot
