// The peak limiter: look-ahead length, the gain around a click, equal peaks,
// normalisation to −1 dBFS, silence, and the threaded stage against the plain
// transcription.
#include "dsp/limit.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

#include <cmath>
#include <numbers>

#include "dsp/oracle/spectral_oracle.h"
#include "runtime/workers.h"

namespace kavrimot {
namespace {

const progressCallback ignore = [](int, stage) {};
const double ceiling = std::pow(10.0, -0.05);
const float ceiling32 = static_cast<float>(ceiling);

TEST(peakLimiter, lookAheadIsFiveMillisecondsAndAtLeastOne) {
  const std::pair<int, int> table[] = {{44100, 221}, {48000, 240}, {8000, 40}, {192000, 960}, {100, 1}, {50, 1}};
  for (const auto& [rate, lead] : table) EXPECT_EQ(lookAhead(rate), lead) << rate;
  channelSet x{std::vector<float>(100, 0.1f)};
  x[0][50] = 1.0f;
  limitPeaks(x, 50, ignore, 1.0);  // a tiny rate still limits
  EXPECT_NEAR(x[0][50], ceiling32, 1e-7);
}

TEST(peakLimiter, clickIsAnticipatedAndReleased) {
  const int rate = 44100;
  const int lead = lookAhead(rate);
  const double release = std::exp(-1.0 / (0.08 * rate));
  const size_t n = 44100, click = 20000;
  const float floor = 0.01f;  // a low bed makes the gain visible
  channelSet x{std::vector<float>(n, floor)};
  x[0][click] = 1.0f;
  limitPeaks(x, rate, ignore, 1.0);
  EXPECT_NEAR(x[0][click], ceiling32, 1e-7);
  auto gain = [&](size_t i) { return x[0][i] / floor; };
  EXPECT_NEAR(gain(click - lead - 1), 1.0, 1e-6);
  for (size_t i = click - lead; i < click; ++i) ASSERT_NEAR(gain(i), ceiling, 1e-6) << i;
  for (size_t k : {1, 10, 3528, 10000})
    EXPECT_NEAR(gain(click + k), 1 - (1 - ceiling) * std::pow(release, k), 1e-6) << k;
  EXPECT_NEAR(gain(click + 3528), 1 - (1 - ceiling) / std::numbers::e, 1e-4);  // 80 ms
}

TEST(peakLimiter, equalPeaksWithinTheLookAheadBothReachTheCeiling) {
  channelSet x{std::vector<float>(5000, 0.0f), std::vector<float>(5000, 0.0f)};
  x[0][1000] = 1.0f;
  x[1][1100] = -1.0f;
  limitPeaks(x, 44100, ignore, 1.0);
  EXPECT_EQ(x[0][1000], ceiling32);
  EXPECT_EQ(x[1][1100], -ceiling32);
}

TEST(peakLimiter, aLongStrictlyFallingPeakFillsTheWindowAndStaysUnderTheCeiling) {
  // Every window of L + 1 samples falls strictly, so the queue holds L + 1
  // entries throughout; the first sample is the loudest and the gain only
  // rises after it, so nothing later may pass the ceiling.
  for (int rate : {8000, 44100}) {
    std::vector<float> fall(20000);
    for (size_t i = 0; i < fall.size(); ++i) fall[i] = static_cast<float>(1.5 * std::exp(-static_cast<double>(i) / 4000));
    channelSet x{fall};
    limitPeaks(x, rate, ignore, 1.0);
    EXPECT_EQ(x[0][0], ceiling32) << rate;
    for (size_t i = 1; i < fall.size(); ++i) ASSERT_LE(x[0][i], x[0][0]) << rate << " " << i;
    channelSet plain{fall};
    oracle::limitPeaks(plain, rate, 1.0);
    EXPECT_EQ(x, plain) << rate;
  }
}

TEST(peakLimiter, quietTracksAreRaisedToTheCeilingAndSilenceStays) {
  std::vector<float> s(10000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(0.25 * std::sin(0.01 * i));
  const double peak = test::largest(channelSet{s});
  channelSet x{s};
  limitPeaks(x, 44100, ignore, 2.0);  // make-up 2: peak 0.5, never limited
  for (size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(x[0][i], s[i] * 2.0 * ceiling / (2.0 * peak), 1e-7) << i;
  EXPECT_NEAR(test::largest(x), ceiling32, 1e-7);

  channelSet silent{std::vector<float>(10000, 0.0f), std::vector<float>(10000, 0.0f)};
  limitPeaks(silent, 44100, ignore, 8.0);
  for (const auto& c : silent)
    for (float v : c) ASSERT_EQ(v, 0.0f);
}

TEST(peakLimiter, matchesThePlainTranscription) {
  struct trial {
    int channels, rate;
    size_t n;
    int workers;
  };
  // The look-ahead at the lowest and highest rates too: 40 and 960 samples;
  // then blocks on several threads, and a partial one.
  const trial trials[] = {{1, 48000, 150000, 1}, {2, 48000, 150000, 1}, {2, 8000, 150000, 1},
                          {1, 192000, 150000, 1}, {2, 44100, 700001, 3}, {1, 44100, 600000, 2}};
  for (const trial& t : trials) {
    SCOPED_TRACE(testing::Message() << t.channels << " channels at " << t.rate << " Hz, " << t.n << " samples");
    channelSet x;
    for (int c = 0; c < t.channels; ++c) x.push_back(oracle::musicLike(t.n, t.rate, 30 + c, 0.9));
    channelSet plain = x;
    std::vector<std::pair<int, stage>> reports;
    workerPool pool(t.workers);
    limitPeaks(x, t.rate, [&](int percent, stage s) { reports.emplace_back(percent, s); }, 3.7, &pool);
    oracle::limitPeaks(plain, t.rate, 3.7);
    EXPECT_EQ(x, plain);
    EXPECT_EQ(test::largest(x), ceiling32);
    ASSERT_EQ(reports.size(), (t.n + 16383) / 16384);
    EXPECT_EQ(reports.front(), std::make_pair(79, stagePeaks));
    EXPECT_EQ(reports.back().first, 79 + static_cast<int>(17 * ((t.n - 1) / 16384 * 16384) / t.n));
  }
}

}  // namespace
}  // namespace kavrimot
