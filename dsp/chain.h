// The restoration and mastering chain of one track.
//
// master runs declick (per channel), repairBursts, cleanSpectrum, compress and
// limitPeaks in that order and maps the restoration stages' own progress onto
// the track's percent line (4–15, stage 2). The input arrays are never written;
// the result is a new channel set of the same shape.
//
// When `stop` is given and cancelled from another thread, the chain ends at
// the next check between blocks of work (inside a stage too, within a small
// fraction of a second) and returns an empty channel set.
#pragma once

#include "base/cancel.h"
#include "dsp/loudness.h"
#include "dsp/types.h"

namespace kavrimot {

// workers: the threads the stages share (0: stageWorkers());
// the result is the same for any number. measured, when given, receives the
// loudness of the input and of the result (dsp/loudness.h), measured on the
// same threads; it is left as it was when the chain is stopped.
channelSet master(const channelSet& channels, int rate, const progressCallback& progress,
                  const cancelToken* stop = nullptr, int workers = 0, loudnessPair* measured = nullptr);

}  // namespace kavrimot
