// libebur128's measurement of a channel set, the reference the loudness
// figures are held to (Linux tests only).
#pragma once

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/types.h"

namespace kavrimot::test {

// Integrated loudness in LUFS, range in LU and both peaks in decibels relative to full scale.
struct reference {
  double integrated = 0, range = 0, truePeak = 0, samplePeak = 0;
};

// Needs at least one channel, and each as long as the first, whose length sets the frame count.
inline reference measuredByLibebur128(const channelSet& x, int rate) {
  const unsigned channels = static_cast<unsigned>(x.size());
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
      ebur128_init(channels, static_cast<unsigned long>(rate),
                   EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK),
      [](ebur128_state* s) { ebur128_destroy(&s); });
  std::vector<float> frames;
  // Interleaves the channels: {a0, a1} and {b0, b1} become a0, b0, a1, b1. The library is told the
  // number of frames, here 2, not of samples.
  for (size_t i = 0; i < x[0].size(); ++i)
    for (const auto& c : x) frames.push_back(c[i]);
  EXPECT_EQ(ebur128_add_frames_float(state.get(), frames.data(), x[0].size()), EBUR128_SUCCESS);
  reference r;
  ebur128_loudness_global(state.get(), &r.integrated);
  ebur128_loudness_range(state.get(), &r.range);
  double tp = 0, sp = 0;
  for (unsigned c = 0; c < channels; ++c) {
    double v = 0;
    ebur128_true_peak(state.get(), c, &v);
    tp = std::max(tp, v);
    ebur128_sample_peak(state.get(), c, &v);
    sp = std::max(sp, v);
  }
  // The library gives linear peaks: 0.5 becomes about -6.02 dB, and silence becomes minus
  // infinity.
  r.truePeak = 20 * std::log10(tp);
  r.samplePeak = 20 * std::log10(sp);
  return r;
}

}  // namespace kavrimot::test
