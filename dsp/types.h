// Types shared by the chain and everything that drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kavrimot {

// The audio of one track: one array of 32-bit floats per channel, one or two
// channels of equal length, nominal full scale ±1.
using channelSet = std::vector<std::vector<float>>;

// The nine processing stages of a track, in the order they run.
enum stage : int32_t {
  stageReading = 0,
  stageDecoding = 1,
  stageClicks = 2,
  stageQuiet = 3,
  stageNoiseProfile = 4,
  stageHighFrequencies = 5,
  stageDynamics = 6,
  stagePeaks = 7,
  stageSaving = 8,
};

// Progress of a track: percent 0–100 and the current stage, called
// synchronously on the thread that runs the track.
using progressCallback = std::function<void(int percent, stage s)>;

// Progress of one restoration stage: the fraction of its own work done.
using stageCallback = std::function<void(double fraction)>;

}  // namespace kavrimot
