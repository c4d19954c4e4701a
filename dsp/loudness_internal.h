// Test seams of the loudness measurement.
#pragma once

#include <array>
#include <cstdint>

namespace kavrimot::loudnessDetail {

// One biquad: y = b0 x + b1 x1 + b2 x2 − a1 y1 − a2 y2 (a0 = 1).
struct biquad {
  double b0, b1, b2, a1, a2;
};

// The two stages of the K-weighting filter at a sample rate: the high shelf
// that models the head, then the high-pass.
biquad kShelf(int rate);
biquad kHighPass(int rate);

// The true-peak interpolator: four phases, of which phase 0 is the sample
// itself; h[p − 1] gives the value at i + p/4 from in[i … i + taps − 1],
// centred on i + taps/2 − 1.
inline constexpr int phases = 4;
inline constexpr int taps = 16;
using interpolationTaps = std::array<std::array<float, taps>, phases - 1>;

// The largest |value| at the three phases between the samples of outputs
// 0 … count − 1, reading in[0 … count + taps − 2]. The plain form is the
// reference the vector form is held to, bit for bit.
float interpolatedPeakPlain(const float* in, int64_t count, const interpolationTaps& h);
float interpolatedPeak(const float* in, int64_t count, const interpolationTaps& h);
const interpolationTaps& interpolationFilter();

}  // namespace kavrimot::loudnessDetail
