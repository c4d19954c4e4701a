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
// The result is that of the segments one after another (each reading the
// channels as the ones before it left them) and, within a segment, of the
// attempts one after another, at any number of workers. Several segments are
// examined and their candidates restored side by side, ahead of the one being
// repaired, from the channels as they are before; the segments are then
// repaired in order, each brought up to date where the repairs before it
// changed what it read, its repairs taken in order of the attempts, each at
// least PAD after the last. progress is called on the calling thread.
#pragma once

#include <cstdint>

#include "dsp/types.h"

namespace kavrimot {

class workerPool;

// pool: the chain's worker pool (none: the calling thread alone).
int64_t repairBursts(channelSet& channels, int rate, const stageCallback& progress, workerPool* pool = nullptr);

}  // namespace kavrimot
