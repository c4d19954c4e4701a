// The loudness measurement against libebur128 on music-like tracks.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "dsp/loudness.h"
#include "support/loudness_signal.h"

namespace kavrimot {
namespace {

struct reference {
  double integrated = 0, range = 0, truePeak = 0, samplePeak = 0;
};

reference measuredByLibebur128(const channelSet& x, int rate) {
  const unsigned channels = static_cast<unsigned>(x.size());
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
      ebur128_init(channels, static_cast<unsigned long>(rate),
                   EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK),
      [](ebur128_state* s) { ebur128_destroy(&s); });
  std::vector<float> frames;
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
  r.truePeak = 20 * std::log10(tp);
  r.samplePeak = 20 * std::log10(sp);
  return r;
}

// Two and a half minutes each: on much shorter material the range, a
// percentile spread of a few hundred short-term values, depends on how often
// they are taken (every 100 ms here), and two meters both within Tech 3342
// can differ by most of a loudness unit.
TEST(LoudnessReferenceTest, MusicAgreesWithLibebur128) {
  uint64_t seed = 11;
  for (int rate : {44100, 48000, 96000}) {
    for (int channels : {1, 2}) {
      const auto track = test::musicTrack(150.0, rate, channels, seed++);
      const loudness ours = measureLoudness(track, rate);
      const reference theirs = measuredByLibebur128(track, rate);
      ASSERT_TRUE(ours.integrated.has_value());
      const std::string where = std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s)";
      EXPECT_NEAR(*ours.integrated, theirs.integrated, 0.1) << where;
      EXPECT_NEAR(ours.range, theirs.range, 0.5) << where;
      EXPECT_NEAR(ours.truePeak, theirs.truePeak, 0.2) << where;
      EXPECT_NEAR(ours.samplePeak, theirs.samplePeak, 1e-4) << where;
      EXPECT_GT(theirs.range, 3.0) << "the track's level should move: " << where;
    }
  }
}

}  // namespace
}  // namespace kavrimot
