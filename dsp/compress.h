// Overlap-add normalisation, bass centring, saturation and soft-knee
// compression, in place, and the make-up gain that would bring the result to
// −14 dBFS RMS.
//
// compress(channels, windowSum, rate, progress) takes the cleaning stage's
// arrays (one or two float32 channels of windowSum's length) and for every
// sample: divides by windowSum, centres the bass of a stereo track (the side
// signal through two 150 Hz high-pass sections), saturates with
// 0.94·x + 0.06·tanh(1.3·x)/1.3, and applies one gain to all channels from a
// peak envelope (20 ms attack, 150 ms release) through a 1.5:1 compressor at
// −18 dBFS with a 6 dB knee. Returns the make-up gain, at most 8 (not applied
// here; the limiter applies it); 1 for silence. Reports stage 6 (70–78 %).
//
// The saturation and the gain computer run on several threads; the filters,
// the envelope and the loudness sum keep sample order.
#pragma once

#include <vector>

#include "dsp/types.h"

namespace kavrimot {

class workerPool;

// pool: the chain's worker pool (none: the calling thread alone).
double compress(channelSet& channels, const std::vector<float>& windowSum, int rate, const progressCallback& progress,
                workerPool* pool = nullptr);

// The compressor's gain reduction in dB for an envelope value (linear peak):
// 0 up to −21 dBFS, the knee's quadratic up to −15 dBFS, (level + 18)/3 above.
double compressorReduction(double envelope);

}  // namespace kavrimot
