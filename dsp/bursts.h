// Repair of short impulsive bursts, found in the mid signal and repaired in
// every channel in place.
//
// repairBursts(channels, rate, progress) returns the number of samples
// repaired. Nothing happens below 22000 Hz or with more than two channels.
#pragma once

#include <cstdint>

#include "dsp/types.h"

namespace kavrimot {

int64_t repairBursts(channelSet& channels, int rate, const stageCallback& progress);

}  // namespace kavrimot
