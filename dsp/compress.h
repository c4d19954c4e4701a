// Overlap-add normalisation, bass centring, saturation and soft-knee
// compression, in place.
//
// compress(channels, windowSum, rate, progress) changes the arrays in place and
// returns the make-up gain proposed for the limiter. Reports stage 6.
#pragma once

#include "dsp/types.h"

namespace kavrimot {

double compress(channelSet& channels, const std::vector<float>& windowSum, int rate,
                const progressCallback& progress);

}  // namespace kavrimot
