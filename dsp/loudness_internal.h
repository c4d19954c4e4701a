// Test seams of the loudness measurement.
#pragma once

namespace kavrimot::loudnessDetail {

// One biquad: y = b0 x + b1 x1 + b2 x2 − a1 y1 − a2 y2 (a0 = 1).
struct biquad {
  double b0, b1, b2, a1, a2;
};

// The two stages of the K-weighting filter at a sample rate: the high shelf
// that models the head, then the high-pass.
biquad kShelf(int rate);
biquad kHighPass(int rate);

}  // namespace kavrimot::loudnessDetail
