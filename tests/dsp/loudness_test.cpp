// The loudness measurement against the signals of the EBU loudness test
// set, built from their definitions.
#include "dsp/loudness.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/loudness_internal.h"
#include "runtime/workers.h"
#include "support/loudness_signals.h"

namespace kavrimot {
namespace {

TEST(LoudnessTest, KWeightingAt48kHzIsThePublishedFilter) {
  const auto shelf = loudnessDetail::kShelf(48000);
  EXPECT_NEAR(shelf.b0, 1.53512485958697, 1e-10);
  EXPECT_NEAR(shelf.b1, -2.69169618940638, 1e-10);
  EXPECT_NEAR(shelf.b2, 1.19839281085285, 1e-10);
  EXPECT_NEAR(shelf.a1, -1.69065929318241, 1e-10);
  EXPECT_NEAR(shelf.a2, 0.73248077421585, 1e-10);
  const auto highPass = loudnessDetail::kHighPass(48000);
  EXPECT_EQ(highPass.b0, 1.0);
  EXPECT_EQ(highPass.b1, -2.0);
  EXPECT_EQ(highPass.b2, 1.0);
  EXPECT_NEAR(highPass.a1, -1.99004745483398, 1e-10);
  EXPECT_NEAR(highPass.a2, 0.99007225036621, 1e-10);
}

// Tech 3341's stereo 1 kHz cases, at their own 48 kHz and at other rates:
// the gates must leave out the quiet and silent parts exactly.
TEST(LoudnessTest, IntegratedLoudnessOfTheTestSignals) {
  struct testCase {
    const char* name;
    std::vector<std::pair<double, double>> steps;  // seconds, dBFS
    double expected;
  };
  const testCase cases[] = {
      {"-23 dBFS", {{20, -23}}, -23.0},
      {"-33 dBFS", {{20, -33}}, -33.0},
      {"relative gate", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
      {"both gates", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
      {"level changes", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
  };
  for (int rate : {44100, 48000, 96000}) {
    for (const auto& c : cases) {
      const auto l = measureLoudness(test::sineSteps(rate, 2, c.steps), rate);
      ASSERT_TRUE(l.integrated.has_value()) << c.name;
      EXPECT_NEAR(*l.integrated, c.expected, 0.1) << c.name << " at " << rate;
    }
  }
  // One channel counts once: a mono -23 dBFS sine is 3 dB below the stereo one.
  const auto mono = measureLoudness(test::sineSteps(48000, 1, {{20, -23}}), 48000);
  EXPECT_NEAR(*mono.integrated, -26.0, 0.1);
}

// Tech 3342's cases: steps of a stereo 1 kHz sine.
TEST(LoudnessTest, LoudnessRangeOfTheTestSignals) {
  struct testCase {
    std::vector<std::pair<double, double>> steps;
    double expected;
  };
  const testCase cases[] = {
      {{{20, -20}, {20, -30}}, 10.0},
      {{{20, -20}, {20, -15}}, 5.0},
      {{{20, -40}, {20, -20}}, 20.0},
      {{{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15.0},
  };
  for (int rate : {44100, 48000}) {
    for (const auto& c : cases) {
      const auto l = measureLoudness(test::sineSteps(rate, 2, c.steps), rate);
      EXPECT_NEAR(l.range, c.expected, 0.1) << c.steps.size() << " steps, last " << c.steps.back().second;
    }
  }
}

// Sines whose samples miss their crests by a known amount: the true peak is
// the sine's amplitude, the sample peak what the samples reach.
TEST(LoudnessTest, TruePeakFindsTheCrestsBetweenSamples) {
  struct testCase {
    double fraction;  // of the sample rate
    double phase;     // degrees
    double dbfs;
    double samplePeak;
  };
  const testCase cases[] = {
      {0.25, 0.0, -6.0, -6.0},  // every crest sampled
      {0.25, 45.0, -6.0, -6.0 + 20 * std::log10(std::sqrt(0.5))},
      {1.0 / 6, 0.0, -6.0, -6.0 + 20 * std::log10(std::sin(std::numbers::pi / 3))},
      {0.125, 22.5, -6.0, -6.0 + 20 * std::log10(std::sin(3 * std::numbers::pi / 8))},
      {0.25, 45.0, 0.0, 20 * std::log10(std::sqrt(0.5))},  // full scale only between the samples
  };
  for (const auto& c : cases) {
    const int rate = 48000;
    auto x = test::sine(rate, c.fraction * rate, c.dbfs, 2.0, c.phase);
    // Faded in and out over 20 ms: an abrupt start rings above the crests.
    const int fade = rate / 50;
    for (int i = 0; i < fade; ++i) {
      const float w = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * i / fade));
      x[i] *= w;
      x[x.size() - 1 - i] *= w;
    }
    const auto l = measureLoudness({x, x}, rate);
    EXPECT_NEAR(l.truePeak, c.dbfs, 0.1) << c.fraction << " " << c.phase;
    EXPECT_NEAR(l.samplePeak, c.samplePeak, 0.01) << c.fraction << " " << c.phase;
  }
}

TEST(LoudnessTest, SilenceAndShortTracks) {
  const auto silent = measureLoudness(channelSet(2, std::vector<float>(48000 * 5, 0.0f)), 48000);
  EXPECT_FALSE(silent.integrated.has_value());
  EXPECT_EQ(silent.range, 0.0);
  EXPECT_TRUE(std::isinf(silent.truePeak) && silent.truePeak < 0);
  EXPECT_TRUE(std::isinf(silent.samplePeak) && silent.samplePeak < 0);

  // Below the absolute gate: no loudness, but a peak.
  const auto quiet = measureLoudness(test::sineSteps(48000, 2, {{5, -80}}), 48000);
  EXPECT_FALSE(quiet.integrated.has_value());
  EXPECT_NEAR(quiet.samplePeak, -80.0, 0.01);

  // 300 ms holds no 400 ms block; 2 s no 3 s one.
  const auto brief = measureLoudness(test::sineSteps(44100, 1, {{0.3, -10}}), 44100);
  EXPECT_FALSE(brief.integrated.has_value());
  EXPECT_NEAR(brief.truePeak, -10.0, 0.05);
  const auto twoSeconds = measureLoudness(test::sineSteps(11025, 2, {{2, -23}}), 11025);
  EXPECT_NEAR(*twoSeconds.integrated, -23.0, 0.2);
  EXPECT_EQ(twoSeconds.range, 0.0);

  EXPECT_FALSE(measureLoudness({}, 44100).integrated.has_value());
}

TEST(LoudnessTest, SameFiguresOnAnyNumberOfThreads) {
  const auto track = test::musicTrack(30.0, 44100, 2, 7);
  const loudness alone = measureLoudness(track, 44100);
  for (int threads : {2, 5}) {
    workerPool pool(threads);
    const loudness shared = measureLoudness(track, 44100, &pool);
    EXPECT_EQ(shared.integrated, alone.integrated);
    EXPECT_EQ(shared.range, alone.range);
    EXPECT_EQ(shared.truePeak, alone.truePeak);
    EXPECT_EQ(shared.samplePeak, alone.samplePeak);
  }
  // Two equal channels, weighted side by side, are one channel counted twice.
  const loudness mono = measureLoudness({track[0]}, 44100);
  const loudness twice = measureLoudness({track[0], track[0]}, 44100);
  EXPECT_NEAR(*twice.integrated, *mono.integrated + 10 * std::log10(2.0), 1e-9);
  EXPECT_NEAR(twice.range, mono.range, 1e-9);
  EXPECT_EQ(twice.truePeak, mono.truePeak);
}

// The vector form of the interpolation against the plain one, at every
// length around its width of eight.
TEST(LoudnessTest, WideInterpolationIsThePlainOneBitForBit) {
  test::noiseSource rnd(5);
  std::vector<float> x(4096);
  for (float& v : x) v = static_cast<float>(rnd.between(-1, 1));
  const auto& h = loudnessDetail::interpolationFilter();
  for (int64_t count : {1, 7, 8, 15, 16, 17, 33, 100, 4000}) {
    for (int64_t offset : {0, 3}) {
      EXPECT_EQ(loudnessDetail::interpolatedPeak(x.data() + offset, count, h),
                loudnessDetail::interpolatedPeakPlain(x.data() + offset, count, h))
          << count << " from " << offset;
    }
  }
}

}  // namespace
}  // namespace kavrimot
