// Repair of short impulsive bursts, found in the mid signal and repaired in
// every channel in place.
//
// repairBursts(channels, rate, progress) listens to the mid signal (mean of
// the first and last channel) through 1200–4500 Hz and 4500–9000 Hz band-pass
// filters, takes sharp isolated peaks that stand well above their background,
// are not clipped and on which the channels agree, and replaces 2X mid samples
// around each by restoreGap's estimate; the correction is added to every
// channel, so the channels' difference is kept. Repairs are at least PAD
// (1600 samples at 48 kHz, scaled) apart. Returns the number of samples
// repaired. Nothing happens below 22000 Hz, with more than two channels or
// with 2 * PAD samples or fewer. progress gets (J + K) / n after each segment.
//
// Within a segment every attempt is examined, and the restorations of the
// candidates are computed, side by side; the repairs are then taken in order
// of the attempts, each at least PAD after the last, which gives the same
// result as trying the attempts one after another.
#pragma once

#include <cstdint>

#include "dsp/types.h"

namespace kavrimot {

class workerPool;

// pool: the chain's worker pool (none: the calling thread alone).
int64_t repairBursts(channelSet& channels, int rate, const stageCallback& progress, workerPool* pool = nullptr);

}  // namespace kavrimot
