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

#include "dsp/spectrum.h"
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

// The pieces of the stage, for its tests.

// Frames of a track of n samples: frame i starts at i·512 − 2048.
int64_t cleaningFrameCount(int64_t n);

// How many of `candidates` quiet frames build the profile: 12 %, rounded up.
int64_t keptFrameCount(int64_t candidates);

// The frames that build the profile: candidates sorted by ascending energy
// (equal energies keep the earlier frame first), the first keptFrameCount.
std::vector<int64_t> quietestFrames(const std::vector<double>& energy, std::vector<int64_t> candidates);

// The quiet-passage analysis alone: the frames that build the profile, in
// their sorted order, and how many exact transforms it needed beyond the
// brackets of every frame's energy (rough: bracket first where the processor
// can; otherwise every frame is measured exactly).
struct quietFrames {
  std::vector<int64_t> kept;
  int64_t exactTransforms = 0;
};
quietFrames findQuietFrames(const channelSet& channels, int rate, bool rough = true, workerPool* pool = nullptr);

// Every frame's energy above 350 Hz, measured exactly as the stage measures
// it; frames wholly inside the track with more than 1e-16 are the candidates.
std::vector<double> frameEnergies(const channelSet& channels, int rate, workerPool* pool = nullptr);

// The spectral-subtraction gain of one bin, max(G₀, 1 − 1.2·noise/M), blended
// towards 1 by the bin's strength.
double rawGain(double magnitude, double noise, double strength);

// One frame's gains from its magnitudes, the profile and the strengths: the
// raw gains smoothed over nine bins, carried over 35 % from the previous
// frame. `gains` holds the previous frame's gains on entry and this frame's on
// return; bins of strength 0 get exactly 1.
void frameGains(const std::array<double, frameBins>& magnitudes, const std::array<double, frameBins>& noise,
                const std::array<double, frameBins>& strength, std::array<double, frameBins>& gains);

}  // namespace kavrimot
