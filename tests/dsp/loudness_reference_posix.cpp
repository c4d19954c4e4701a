// The loudness measurement against libebur128 on music-like tracks.
#include <gtest/gtest.h>

#include "dsp/loudness.h"
#include "support/ebur128_reference.h"
#include "support/loudness_signals.h"

namespace kavrimot {
namespace {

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
      const test::reference theirs = test::measuredByLibebur128(track, rate);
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
