// The pieces of spectral cleaning, for its tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/clean.h"
#include "dsp/spectrum.h"

namespace kavrimot {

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
