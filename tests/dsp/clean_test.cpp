// Spectral cleaning: the frame layout and window sum, the choice of the
// profile's frames, the gain rules, reconstruction where nothing is cleaned,
// and the threaded stage against the plain transcription.
#include "dsp/clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "dsp/oracle/spectral_oracle.h"

namespace kavrimot {
namespace {

const progressCallback ignore = [](int, stage) {};

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
  return d;
}

// The cleaned track divided by the window sum, as the compressor will see it.
std::vector<float> normalised(const cleanResult& r, size_t channel) {
  std::vector<float> y(r.windowSum.size());
  for (size_t i = 0; i < y.size(); ++i) y[i] = r.channels[channel][i] / r.windowSum[i];
  return y;
}

TEST(spectralCleaning, windowSumIsOneAndAHalfForEveryLength) {
  EXPECT_EQ(cleaningFrameCount(1), 5);
  for (size_t n : {1, 2, 511, 512, 513, 2047, 2048, 2049, 4097}) {
    const cleanResult r = cleanSpectrum(channelSet{oracle::musicLike(n, 44100, 1)}, 44100, ignore);
    ASSERT_EQ(r.windowSum.size(), n);
    ASSERT_EQ(r.channels.size(), 1u);
    ASSERT_EQ(r.channels[0].size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_NEAR(r.windowSum[i], 1.5f, 2e-7f) << n << " " << i;
  }
}

TEST(spectralCleaning, tracksWithoutCandidatesAreOnlyReconstructed) {
  // Shorter than one frame: no frame lies wholly inside, nothing is learnt.
  // All zero: no frame has energy. Either way the gains stay 1.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-0.5f, 0.5f);
  std::vector<float> noisy(2047);
  for (auto& v : noisy) v = value(random);
  for (const auto& x : {noisy, std::vector<float>(20000, 0.0f)}) {
    const cleanResult r = cleanSpectrum(channelSet{x, x}, 44100, ignore);
    for (size_t c = 0; c < 2; ++c) EXPECT_LT(largestDifference(normalised(r, c), x), 1e-6) << x.size();
  }

  // One sample more and frame 4 lies inside: the hiss is its own profile and
  // the track is cleaned.
  noisy.push_back(value(random));
  const cleanResult r = cleanSpectrum(channelSet{noisy}, 44100, ignore);
  EXPECT_GT(largestDifference(normalised(r, 0), noisy), 0.05);
}

TEST(spectralCleaning, twelvePercentOfTheCandidatesRoundedUp) {
  const std::pair<int64_t, int64_t> table[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {100, 12}, {101, 13}};
  for (const auto& [candidates, kept] : table) EXPECT_EQ(keptFrameCount(candidates), kept) << candidates;
}

TEST(spectralCleaning, quietestFramesSortStablyByEnergy) {
  std::vector<double> energy(20, 5.0);
  energy[11] = 0.5;  // equal lowest energies: the earlier frame first
  energy[6] = 0.5;
  energy[9] = 0.7;
  energy[4] = 0.9;
  const std::vector<int64_t> nine{4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(quietestFrames(energy, nine), (std::vector<int64_t>{6, 11}));
  const std::vector<int64_t> eight{4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(quietestFrames(energy, eight), (std::vector<int64_t>{6}));
  EXPECT_TRUE(quietestFrames(energy, {}).empty());

  // Many frames and few distinct energies: ties throughout the kept part.
  std::mt19937 random(8);
  std::vector<double> many(1004);
  std::vector<int64_t> all;
  for (int64_t i = 4; i < 1004; ++i) {
    many[i] = static_cast<double>(random() % 3);
    all.push_back(i);
  }
  std::vector<int64_t> expected = all;
  std::sort(expected.begin(), expected.end(),
            [&](int64_t a, int64_t b) { return many[a] != many[b] ? many[a] < many[b] : a < b; });
  expected.resize(120);
  EXPECT_EQ(quietestFrames(many, all), expected);
}

TEST(spectralCleaning, rawGainsByMagnitudeOverProfile) {
  const double ratios[] = {1, 2, 2.5, 3, 5, 10};
  const double full[] = {0.4467, 0.4467, 0.52, 0.6, 0.76, 0.88};
  const double partial[] = {0.834, 0.834, 0.856, 0.88, 0.928, 0.964};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(rawGain(ratios[i] * 0.02, 0.02, 1.0), full[i], 1e-4) << ratios[i];
    EXPECT_NEAR(rawGain(ratios[i] * 0.02, 0.02, 0.3), partial[i], 1e-4) << ratios[i];
  }
  EXPECT_EQ(rawGain(0.0, 0.02, 0.0), 1.0);
  EXPECT_NEAR(rawGain(0.0, 0.02, 1.0), 0.44668359215096315, 1e-15);  // a silent bin stays finite
}

TEST(spectralCleaning, gainsBelow350HzStayOneAndCleanedGainsSettleOnTheFloor) {
  std::array<double, frameBins> strength, noise, magnitudes, gains;
  for (int k = 0; k < frameBins; ++k) strength[k] = noiseStrength(static_cast<double>(k * 44100) / 2048);
  noise.fill(1.0);
  magnitudes.fill(0.0);
  gains.fill(1.0);
  for (int frame = 0; frame < 5; ++frame) {
    frameGains(magnitudes, noise, strength, gains);
    for (int k = 0; k < 17; ++k) ASSERT_EQ(gains[k], 1.0) << k;  // 17 · 44100 / 2048 ≈ 366 Hz
    EXPECT_LT(gains[17], 1.0);
  }

  // Magnitudes at 1.2 × the profile at full strength: each frame keeps 0.35
  // of the previous gain and the rest goes to the floor, never below it.
  strength.fill(1.0);
  for (int k = 0; k < frameBins; ++k) magnitudes[k] = 1.2 * noise[k];
  gains.fill(1.0);
  const double floor = std::pow(10.0, -0.35);
  for (int frame = 0; frame < 40; ++frame) {
    const double before = gains[500];
    frameGains(magnitudes, noise, strength, gains);
    EXPECT_NEAR(gains[500] - floor, 0.35 * (before - floor), 1e-12);
    for (double g : gains) ASSERT_GE(g, floor - 1e-15);
  }
  EXPECT_NEAR(gains[500], floor, 1e-12);
}

TEST(spectralCleaning, stereoWithEqualChannelsIsCleanedLikeMono) {
  const std::vector<float> x = oracle::musicLike(30000, 44100, 2);
  const cleanResult mono = cleanSpectrum(channelSet{x}, 44100, ignore);
  const cleanResult stereo = cleanSpectrum(channelSet{x, x}, 44100, ignore);
  EXPECT_LT(largestDifference(stereo.channels[0], mono.channels[0]), 1e-6);
  EXPECT_LT(largestDifference(stereo.channels[1], mono.channels[0]), 1e-6);
}

TEST(spectralCleaning, matchesThePlainTranscription) {
  struct track {
    int rate;
    channelSet channels;
  };
  const track tracks[] = {
      {44100, {oracle::musicLike(66150, 44100, 11), oracle::musicLike(66150, 44100, 12)}},
      {44100, {oracle::musicLike(66001, 44100, 13)}},  // mono, an odd number of frames
      {8000, {oracle::musicLike(24000, 8000, 14)}},
      {96000, {oracle::musicLike(100000, 96000, 15), oracle::musicLike(100000, 96000, 16)}},
      {192000, {oracle::musicLike(70000, 192000, 17), oracle::musicLike(70000, 192000, 18)}},  // lowBin 4
  };
  for (const track& t : tracks) {
    const cleanResult fast = cleanSpectrum(t.channels, t.rate, ignore);
    const cleanResult plain = oracle::cleanSpectrum(t.channels, t.rate);
    EXPECT_EQ(fast.windowSum, plain.windowSum);
    ASSERT_EQ(fast.channels.size(), plain.channels.size());
    for (size_t c = 0; c < plain.channels.size(); ++c) {
      EXPECT_LT(largestDifference(fast.channels[c], plain.channels[c]), 2e-7) << t.rate << " " << c;
      // It did clean: the hiss in the rests is lower than in the input.
      EXPECT_GT(largestDifference(normalised(fast, c), t.channels[c]), 1e-3);
    }
  }
}

TEST(spectralCleaning, reportsItsThreeStagesInOrder) {
  std::vector<std::pair<int, stage>> reports;
  cleanSpectrum(channelSet{oracle::musicLike(50000, 44100, 3)}, 44100,
                [&](int percent, stage s) { reports.emplace_back(percent, s); });
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), std::make_pair(16, stageQuiet));
  EXPECT_EQ(reports.back(), std::make_pair(69, stageHighFrequencies));
  bool sawProfile = false;
  for (size_t i = 0; i < reports.size(); ++i) {
    const auto [percent, s] = reports[i];
    const auto [low, high] = s == stageQuiet ? std::pair{16, 26} : s == stageNoiseProfile ? std::pair{27, 32} : std::pair{33, 69};
    EXPECT_TRUE(s == stageQuiet || s == stageNoiseProfile || s == stageHighFrequencies);
    EXPECT_GE(percent, low);
    EXPECT_LE(percent, high);
    if (s == stageNoiseProfile) sawProfile = true;
    if (i > 0) {
      EXPECT_GE(percent, reports[i - 1].first);
    }
  }
  EXPECT_TRUE(sawProfile);
}

TEST(spectralCleaning, quietPassagesReportEveryFrameWhileTheyAreMeasured) {
  // A minute of stereo: thousands of frames to measure before the profile.
  const size_t n = 60 * 44100;
  const channelSet track{oracle::musicLike(n, 44100, 5), oracle::musicLike(n, 44100, 6)};
  const int64_t frames = cleaningFrameCount(static_cast<int64_t>(n));
  using clock = std::chrono::steady_clock;
  std::vector<int> quiet;
  clock::time_point firstQuiet{}, profile{};
  const clock::time_point begin = clock::now();
  cleanSpectrum(track, 44100, [&](int percent, stage s) {
    if (s == stageQuiet) {
      if (quiet.empty()) firstQuiet = clock::now();
      quiet.push_back(percent);
    } else if (s == stageNoiseProfile && profile == clock::time_point{}) {
      profile = clock::now();
    }
  });
  ASSERT_EQ(static_cast<int64_t>(quiet.size()), frames);
  for (int64_t i = 0; i < frames; ++i) ASSERT_EQ(quiet[i], 16 + 11 * i / frames) << i;
  // The bar shows this stage while it works, not only once it is over.
  EXPECT_LT((firstQuiet - begin).count(), (profile - begin).count() / 2);
}

}  // namespace
}  // namespace kavrimot
