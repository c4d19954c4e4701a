// Clipped plateaus of one channel, which the declicker must not touch.
//
// protectedClipping(x, rate) marks every plateau (3 to about 2 ms of samples
// within max(2e-7, 2e-6 * peak) of its first sample, at 55 % of the channel's
// peak or more, entered and left by a step of more than 8 tolerances) together
// with 24 samples on either side. It only marks; a channel whose peak is below
// 1e-4 gets no marks. One byte per sample, nonzero for protected. With a
// pool, stretches of the channel are scanned side by side, with the same
// result.
//
// The scan can start anywhere: a plateau worth protecting begins with a step
// of more than 8 tolerances, which no plateau can reach across (its samples
// all lie within one tolerance of its first), so a scan entering at any
// sample before it arrives at its first sample and measures it alike, and the
// plateaus that are not protected leave no trace. So the stretches that
// protect some samples [a, b) are found by a scan of the plateaus beginning
// in plateauWindow(a, b) alone; the declicker asks only around its clicks.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/ar.h"

namespace kavrimot {

class workerPool;

std::vector<uint8_t> protectedClipping(const std::vector<float>& x, int rate, workerPool* pool = nullptr);

// What makes a plateau, for a channel of the given peak (the largest |x|).
struct plateauRules {
  double peak = 0.0;
  double tolerance = 0.0;
  int64_t longest = 0;

  plateauRules(double channelPeak, int rate);
  bool protects() const { return peak >= 1e-4; }
  // The first samples of the plateaus whose protected stretch can reach
  // into [a, b).
  sampleSpan plateauWindow(int64_t a, int64_t b) const { return {a - longest - 24, b + 24}; }
};

// The largest |x[i]| over [from, to), in 64 bits: the peak of that stretch.
double peakOf(const float* x, int64_t from, int64_t to);

// The loops of peakOf, every set the processor can run, the plain one first:
// for the tests.
std::vector<double (*)(const float* x, int64_t from, int64_t to)> peakLoops();

// The protected stretches ([s - 24, e + 25) clipped to the channel, for each
// protected plateau [s, e]) of the plateaus that begin in [from, to), found
// by a scan entering at from; appended in order.
void protectedStretches(const std::vector<float>& x, const plateauRules& rules, int64_t from, int64_t to,
                        std::vector<sampleSpan>& stretches);

}  // namespace kavrimot
