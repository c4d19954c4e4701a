// Spectral cleaning: the frame layout and window sum, the choice of the
// profile's frames, the gain rules, reconstruction where nothing is cleaned,
// and the threaded stage against the plain transcription.
#include "dsp/clean.h"
#include "dsp/clean_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "dsp/oracle/spectral_oracle.h"
#include "support/signals.h"
#include "kernels/rough_spectrum.h"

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

// Bit for bit the frame-by-frame sum of the plain transcription, the first
// and last samples of every length included.
TEST(spectralCleaning, windowSumIsOneAndAHalfForEveryLength) {
  EXPECT_EQ(cleaningFrameCount(1), 5);
  for (size_t n : {1, 2, 511, 512, 513, 2047, 2048, 2049, 4097}) {
    const channelSet track{oracle::musicLike(n, 44100, 1)};
    const cleanResult r = cleanSpectrum(track, 44100, ignore);
    ASSERT_EQ(r.windowSum.size(), n);
    ASSERT_EQ(r.channels.size(), 1u);
    ASSERT_EQ(r.channels[0].size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_NEAR(r.windowSum[i], 1.5f, 2e-7f) << n << " " << i;
    EXPECT_EQ(r.windowSum, oracle::cleanSpectrum(track, 44100).windowSum) << n;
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

// Material on which ranking frames by bracketed energies could go wrong.
// Every channel set is n samples long at `rate`.
struct quietCase {
  const char* name;
  int rate;
  channelSet channels;
};

std::vector<float> sine(int64_t n, int rate, double frequency, double level) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int64_t t = 0; t < n; ++t)
    x[t] = static_cast<float>(level * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(t) / rate));
  return x;
}

// A 5 kHz tone scaled so that the frames' energies sit at the silence
// threshold, some just above, some just below.
std::vector<float> atTheSilenceThreshold(int64_t n) {
  const std::vector<float> tone = sine(n, 44100, 5000.0, 1.0);
  const std::vector<double> unit = frameEnergies(channelSet{tone}, 44100);
  const double scale = std::sqrt(1e-16 / unit[unit.size() / 2]);
  std::vector<float> x(tone.size());
  for (size_t t = 0; t < x.size(); ++t) x[t] = static_cast<float>(tone[t] * scale * (1 + 1e-6 * std::sin(t * 1e-3)));
  return x;
}

bool wholeInside(int64_t frame, int64_t n) { return frame * 512 - 2048 >= 0 && frame * 512 <= n; }

// The candidates and the kept frames as the exact energies of every frame
// choose them.
struct exactChoice {
  std::vector<double> energy;
  std::vector<int64_t> candidates;
  std::vector<int64_t> kept;
};

exactChoice chooseByExactEnergies(const channelSet& channels, int rate) {
  exactChoice c;
  c.energy = frameEnergies(channels, rate);
  for (int64_t i = 0; i < static_cast<int64_t>(c.energy.size()); ++i)
    if (wholeInside(i, static_cast<int64_t>(channels[0].size())) && c.energy[i] > 1e-16) c.candidates.push_back(i);
  c.kept = quietestFrames(c.energy, c.candidates);
  return c;
}

std::vector<quietCase> quietCases() {
  const int64_t n = 10 * 44100;
  std::vector<quietCase> cases;
  const auto music = [](int64_t length, int rate, uint64_t seed) {
    return channelSet{test::musicLike(length, rate, seed), test::musicLike(length, rate, seed + 1)};
  };
  cases.push_back({"music", 44100, music(n, 44100, 21)});
  cases.push_back({"music at 192 kHz", 192000, music(400000, 192000, 23)});
  cases.push_back({"music at 8 kHz", 8000, music(80000, 8000, 25)});

  // A tone whose period (64 samples) divides the hop: every frame of the
  // quiet stretch holds the same samples and has the same energy (a mono
  // track has two such energies, the two frames of a transform). Over 30 %
  // of the track the ties reach across the kept count and only the frame
  // order breaks them; over 85 % they also outnumber three times the kept
  // count.
  for (const double share : {0.3, 0.85}) {
    channelSet c = music(n, 44100, 27);
    const std::vector<float> period = sine(64, 64, 1.0, 2e-4);
    for (auto& x : c)
      for (int64_t t = 0; t < static_cast<int64_t>(share * n); ++t) x[t] = period[t % 64];
    cases.push_back({share < 0.5 ? "ties across the kept count" : "ties beyond three times it", 44100, c});
  }

  const std::vector<float> threshold = atTheSilenceThreshold(200000);
  cases.push_back({"at the silence threshold", 44100, channelSet{threshold, threshold}});

  // Silence with three short noise bursts: few candidates, K = 1 or 2.
  {
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    test::noiseSource rnd(29);
    for (int64_t at : {n / 5, n / 2, 4 * n / 5})
      for (int64_t t = at; t < at + 300; ++t) x[t] = static_cast<float>(rnd.between(-0.3, 0.3));
    std::vector<float> y(x.size(), 0.0f);
    for (size_t t = 0; t + 1000 < y.size(); ++t) y[t + 1000] = x[t];
    cases.push_back({"mostly silent", 44100, channelSet{x, y}});
  }

  // A loud 50 Hz tone with faint hiss of slowly changing level: the energy
  // above 350 Hz is a tiny part of every frame's.
  {
    channelSet c;
    for (uint64_t seed : {31, 32}) {
      std::vector<float> x = sine(n, 44100, 50.0, 0.5);
      test::noiseSource rnd(seed);
      for (int64_t t = 0; t < n; ++t)
        x[t] = static_cast<float>(x[t] + 1e-4 * (1.5 + std::sin(t * 3e-5)) * rnd.between(-1, 1));
      c.push_back(x);
    }
    cases.push_back({"bass", 44100, c});
  }
  return cases;
}

TEST(spectralCleaning, quietFramesAreTheOnesExactEnergiesChoose) {
  for (const quietCase& q : quietCases()) {
    const std::string name = q.name;
    for (const channelSet& c : {q.channels, channelSet{q.channels[0]}}) {
      const exactChoice expected = chooseByExactEnergies(c, q.rate);
      ASSERT_FALSE(expected.kept.empty()) << name;
      const quietFrames rough = findQuietFrames(c, q.rate);
      EXPECT_EQ(rough.kept, expected.kept) << name << " " << c.size();
      EXPECT_EQ(findQuietFrames(c, q.rate, false).kept, expected.kept) << name << " " << c.size();

      // The material does what it is there for.
      const std::vector<double>& e = expected.energy;
      const size_t keep = expected.kept.size();
      if (name.starts_with("ties")) {
        const double last = e[expected.kept.back()];
        const int64_t tied = std::count_if(expected.candidates.begin(), expected.candidates.end(),
                                           [&](int64_t i) { return e[i] == last; });
        EXPECT_GT(tied, static_cast<int64_t>(keep)) << name;
        EXPECT_EQ(tied > static_cast<int64_t>(3 * keep), name.ends_with("three times it")) << name;
      } else if (name == "at the silence threshold") {
        EXPECT_GT(expected.candidates.size(), 10u);
        EXPECT_LT(expected.candidates.size() + 10, static_cast<size_t>(std::count_if(e.begin(), e.end(), [](double v) {
                                                     return v > 0.5e-16 && v < 2e-16;
                                                   })));
      } else if (name == "mostly silent") {
        EXPECT_LT(rough.exactTransforms, 40);  // silent frames are settled by their brackets alone
      }
    }
  }
}

TEST(spectralCleaning, energyBracketsHoldTheExactEnergy) {
  std::vector<quietCase> cases = quietCases();
  // Samples at the readers' limit, and samples far below any audible level.
  for (const double level : {32.0, 1e-30}) {
    channelSet c;
    for (uint64_t seed : {41, 42}) {
      test::noiseSource rnd(seed);
      std::vector<float> x(100000);
      for (auto& v : x) v = static_cast<float>(level * rnd.between(-1, 1));
      c.push_back(x);
    }
    cases.push_back({level > 1 ? "loud" : "tiny", 44100, c});
  }
  // The transform this processor uses, and the plain one beside it.
  using bracketing = void (*)(const float*, const float*, bool, int, energyBounds*);
  for (const bracketing roughEnergies : {&kavrimot::roughEnergies, &roughEnergiesPlain}) {
    for (const quietCase& q : cases) {
      const int lowBin = (716800 + q.rate - 1) / q.rate;
      const int64_t n = static_cast<int64_t>(q.channels[0].size());
      const std::vector<double> stereo = frameEnergies(q.channels, q.rate);
      const std::vector<double> mono = frameEnergies(channelSet{q.channels[0]}, q.rate);
      int64_t narrow = 0, frames = 0;
      for (int64_t i = 4; wholeInside(i, n); ++i) {
        energyBounds b[2];
        const int64_t s = i * 512 - 2048;
        roughEnergies(q.channels[0].data() + s, q.channels[1].data() + s, true, lowBin, b);
        ASSERT_LE(b[0].lower, stereo[i]) << q.name << " " << i;
        ASSERT_GE(b[0].upper, stereo[i]) << q.name << " " << i;
        ++frames;
        if (b[0].upper - b[0].lower < 1e-2 * stereo[i]) ++narrow;
        if (i % 2 == 1) continue;  // mono frames go in pairs (i, i + 1)
        const bool pair = wholeInside(i + 1, n);
        if (!pair && i + 1 < cleaningFrameCount(n)) continue;  // its partner hangs over the end
        roughEnergies(q.channels[0].data() + s, pair ? q.channels[0].data() + s + 512 : nullptr, false, lowBin, b);
        for (int j = 0; j < (pair ? 2 : 1); ++j) {
          ASSERT_LE(b[j].lower, mono[i + j]) << q.name << " " << i + j;
          ASSERT_GE(b[j].upper, mono[i + j]) << q.name << " " << i + j;
        }
      }
      // On music the brackets are narrow enough to rank nearly every frame.
      if (std::string(q.name) == "music") {
        EXPECT_GT(narrow, frames * 9 / 10);
      }
    }
  }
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

std::vector<float> thresholdThenMusic(uint32_t seed) {
  std::vector<float> x = atTheSilenceThreshold(6000);
  const std::vector<float> music = oracle::musicLike(100000, 44100, seed);
  x.insert(x.end(), music.begin(), music.end());
  return x;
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
      // A few frames at the silence threshold among the quietest: measured
      // exactly for the threshold, they build the profile beside frames
      // whose magnitudes the analysis kept.
      {44100, {thresholdThenMusic(19), thresholdThenMusic(20)}},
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
