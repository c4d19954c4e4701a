// The compressor and its side high-pass: the filter's response, bass
// centring, the gain computer's knee, the make-up gain's limits, and the
// threaded stage against the plain transcription.
#include "dsp/compress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "dsp/oracle/spectral_oracle.h"
#include "dsp/sidehp.h"
#include "runtime/workers.h"

namespace kavrimot {
namespace {

const progressCallback ignore = [](int, stage) {};

std::vector<float> sine(size_t n, int rate, double frequency, double amplitude) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
  return x;
}

double rms(const std::vector<double>& x, size_t from) {
  double s = 0;
  for (size_t i = from; i < x.size(); ++i) s += x[i] * x[i];
  return std::sqrt(s / static_cast<double>(x.size() - from));
}

// Level in dB of a sine after the given number of high-pass sections.
double sectionsGain(int sections, double frequency) {
  std::vector<sideHighpass> filters(sections, sideHighpass(44100));
  const std::vector<float> in = sine(44100, 44100, frequency, 1.0);
  std::vector<double> out(in.size()), ref(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    double v = in[i];
    for (auto& f : filters) v = f(v);
    out[i] = v;
    ref[i] = in[i];
  }
  return 20 * std::log10(rms(out, 22050) / rms(ref, 22050));
}

TEST(compressor, sideHighpassResponse) {
  sideHighpass filter(44100);
  EXPECT_EQ(filter(0.25), filter.b0() * 0.25);  // the state starts at zero
  double last = 0;
  for (int i = 0; i < 44100; ++i) last = filter(0.25);
  EXPECT_NEAR(last, 0.0, 1e-9);  // no DC passes

  EXPECT_NEAR(sectionsGain(1, 1000), 0.0, 0.1);
  EXPECT_NEAR(sectionsGain(1, 150), -3.0, 0.1);
  EXPECT_NEAR(sectionsGain(2, 150), -6.0, 0.1);
}

TEST(compressor, gainReductionAlongTheKnee) {
  const std::pair<double, double> table[] = {{-30, 0}, {-21, 0}, {-18, 0.25}, {-15, 1}, {-6, 4}, {0, 6}};
  for (const auto& [level, reduction] : table)
    EXPECT_NEAR(compressorReduction(std::pow(10.0, level / 20)), reduction, 1e-9) << level;
  EXPECT_EQ(compressorReduction(0.0), 0.0);  // silence: the level floor, far below the knee
}

TEST(compressor, steadyLevelsAreReducedByTheKnee) {
  // A constant that, after the window sum is divided out and the saturation,
  // sits at each level: late in the track the envelope has settled on it.
  for (double level : {-30.0, -18.0, -15.0, -6.0}) {
    const double target = std::pow(10.0, level / 20);
    // Solve the saturation for the input that gives the target.
    double v = target;
    for (int k = 0; k < 50; ++k) v -= (0.94 * v + 0.06 * std::tanh(1.3 * v) / 1.3) - target;
    const size_t n = 44100;
    channelSet x{std::vector<float>(n, static_cast<float>(1.5 * v))};
    compress(x, std::vector<float>(n, 1.5f), 44100, ignore);
    const double gain = x[0][n - 1] / target;
    EXPECT_NEAR(20 * std::log10(gain), -compressorReduction(target), 1e-3) << level;
  }
}

TEST(compressor, makeUpGainTowardsMinus14dBFS) {
  const size_t n = 30000;
  channelSet silent{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  EXPECT_EQ(compress(silent, std::vector<float>(n, 1.5f), 44100, ignore), 1.0);
  for (float v : silent[0]) ASSERT_EQ(v, 0.0f);

  // About 0.01 RMS out: the make-up would be 19.95 but stops at 8.
  channelSet quiet{std::vector<float>(n, 0.015f)};
  EXPECT_EQ(compress(quiet, std::vector<float>(n, 1.5f), 44100, ignore), 8.0);

  // Loud: turned down.
  channelSet loud{std::vector<float>(n, 0.75f)};
  const double makeUp = compress(loud, std::vector<float>(n, 1.5f), 44100, ignore);
  double s = 0;
  for (float v : loud[0]) s += static_cast<double>(v) * v;
  EXPECT_NEAR(makeUp, 0.19952623149688797 / std::sqrt(s / n), 1e-12);
  EXPECT_LT(makeUp, 1.0);

  channelSet empty{std::vector<float>()};
  EXPECT_EQ(compress(empty, {}, 44100, ignore), 1.0);
}

TEST(compressor, bassIsCentred) {
  // 50 Hz in the left channel only, quiet enough to stay below the knee.
  const size_t n = 88200;
  channelSet x{sine(n, 44100, 50, 0.02), std::vector<float>(n, 0.0f)};
  compress(x, std::vector<float>(n, 1.0f), 44100, ignore);
  std::vector<double> mid(n), side(n);
  for (size_t i = 0; i < n; ++i) {
    mid[i] = (x[0][i] + x[1][i]) * 0.5;
    side[i] = (x[0][i] - x[1][i]) * 0.5;
  }
  const double attenuation = 20 * std::log10(rms(side, n / 2) / rms(mid, n / 2));
  EXPECT_LT(attenuation, -35.0);
  EXPECT_GT(attenuation, -41.0);

  // Equal channels have no side: stereo then comes out exactly like mono.
  const std::vector<float> music = oracle::musicLike(50000, 44100, 3);
  const std::vector<float> windowSum(music.size(), 1.5f);
  channelSet mono{music};
  channelSet stereo{music, music};
  // (The loudness sums add the same squares in a different grouping.)
  EXPECT_NEAR(compress(stereo, windowSum, 44100, ignore) / compress(mono, windowSum, 44100, ignore), 1.0, 1e-12);
  EXPECT_EQ(stereo[0], mono[0]);
  EXPECT_EQ(stereo[1], mono[0]);
}

TEST(compressor, matchesThePlainTranscription) {
  struct trial {
    int channels, rate;
    size_t n;
    double level;  // 4: saturated beyond the tangent's polynomial pieces
    int workers;
  };
  const trial trials[] = {
      {1, 44100, 200000, 1.2, 1},  // one partial block
      {2, 44100, 200000, 1.2, 1},
      {1, 8000, 200000, 1.2, 1},
      {2, 8000, 200000, 4.0, 1},
      {2, 44100, 600000, 1.2, 3},  // blocks on several threads, and a partial one
      {2, 44100, 600000, 1.2, 5},  // each recurrence on a thread of its own
      {1, 44100, 600000, 4.0, 2},
      {2, 44100, 262145, 1.2, 2},  // a last block of one sample, then of two
      {2, 44100, 262146, 1.2, 2},
  };
  std::mt19937 random(4);
  std::uniform_real_distribution<float> sum(1.45f, 1.55f);
  for (const trial& t : trials) {
    SCOPED_TRACE(testing::Message() << t.channels << " channels at " << t.rate << " Hz, " << t.n << " samples");
    channelSet x;
    for (int c = 0; c < t.channels; ++c) x.push_back(oracle::musicLike(t.n, t.rate, 20 + c, t.level));
    std::vector<float> windowSum(t.n);
    for (auto& w : windowSum) w = sum(random);
    channelSet plain = x;
    std::vector<int> percents;
    workerPool pool(t.workers);
    const double fast = compress(
        x, windowSum, t.rate,
        [&](int percent, stage s) {
          EXPECT_EQ(s, stageDynamics);
          percents.push_back(percent);
        },
        &pool);
    EXPECT_EQ(fast, oracle::compress(plain, windowSum, t.rate));
    EXPECT_EQ(x, plain);
    EXPECT_EQ(percents.size(), (t.n + 16383) / 16384);  // at every 16384th sample
    EXPECT_EQ(percents.front(), 70);
    EXPECT_EQ(percents.back(), 70 + static_cast<int>(9 * ((t.n - 1) / 16384 * 16384) / t.n));
  }
}

}  // namespace
}  // namespace kavrimot
