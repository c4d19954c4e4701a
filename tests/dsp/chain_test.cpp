#include "dsp/chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "dsp/oracle/restoration_oracle.h"
#include "dsp/oracle/spectral_oracle.h"
#include "support/signals.h"

namespace kavrimot {
namespace {

channelSet music(size_t channels, size_t n) {
  channelSet x(channels, std::vector<float>(n));
  uint32_t seed = 12345;
  for (size_t c = 0; c < channels; ++c)
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.01;
      const double t = static_cast<double>(i) / 44100.0;
      x[c][i] = static_cast<float>(0.3 * std::sin(2 * 3.141592653589793 * (220.0 + 110.0 * c) * t) *
                                       (0.6 + 0.4 * std::sin(3.0 * t)) +
                                   noise);
    }
  return x;
}

struct report {
  int percent;
  stage s;
};

// Runs the chain and checks what holds for every track: the input is left as
// it was, the shape is kept, and the percent line never goes back.
std::vector<report> runChecked(const channelSet& input) {
  const channelSet copy = input;
  std::vector<report> reports;
  const channelSet out = master(input, 44100, [&](int p, stage s) { reports.push_back({p, s}); });
  EXPECT_EQ(input, copy) << "input arrays changed";
  EXPECT_EQ(out.size(), input.size());
  for (const auto& ch : out) EXPECT_EQ(ch.size(), input[0].size());
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].percent, reports[i - 1].percent) << "at report " << i;
    EXPECT_GE(reports[i].s, reports[i - 1].s) << "at report " << i;
  }
  for (const auto& r : reports) {
    if (r.s == stageClicks) {
      EXPECT_GE(r.percent, 4);
      EXPECT_LE(r.percent, 15);
    }
  }
  return reports;
}

TEST(ChainTest, StereoDeclicksChannelsInTurnThenRepairsBursts) {
  const auto reports = runChecked(music(2, 44100 * 2));
  std::vector<int> clicks;
  for (const auto& r : reports)
    if (r.s == stageClicks) clicks.push_back(r.percent);
  ASSERT_FALSE(clicks.empty());
  // Channel 0 covers 4 to 8, channel 1 8 to 12, burst repair 13 to 15 (its
  // last segment ends just short of the track's end).
  EXPECT_EQ(clicks.front(), 4);
  EXPECT_NE(std::find(clicks.begin(), clicks.end(), 8), clicks.end());
  EXPECT_NE(std::find(clicks.begin(), clicks.end(), 12), clicks.end());
  EXPECT_EQ(clicks.back(), 15);
}

TEST(ChainTest, MonoAndTinyTracks) {
  const auto reports = runChecked(music(1, 44100));
  int highestDeclick = 0;
  for (const auto& r : reports)
    if (r.s == stageClicks && r.percent < 13) highestDeclick = std::max(highestDeclick, r.percent);
  EXPECT_EQ(highestDeclick, 12);

  // 48 samples or fewer: nothing to declick or repair, the other stages still run.
  for (size_t n : {1u, 48u}) {
    const auto tiny = runChecked(music(2, n));
    for (const auto& r : tiny) EXPECT_NE(r.s, stageClicks) << n;
  }
}

// A worn stereo record at 44.1 kHz: music, clicks in each channel, box clicks
// and crackles in both.
channelSet wornRecord(int64_t n) {
  channelSet x{test::musicLike(n, 44100, 61), test::musicLike(n, 44100, 62)};
  test::addClicks(x[0], n / 3000, 30, 1500, 63);
  test::addClicks(x[1], n / 3000, 30, 1500, 64);
  test::addBoxClicks(x, 4410, 65);
  for (int64_t at = 5000; at + 5000 < n; at += 7919)
    for (auto& ch : x) test::addBurst(ch, at, 44100, 0.2);
  return x;
}

// The plain transcriptions of the stages, one after another as master runs them.
channelSet plainChain(const channelSet& input, int rate) {
  channelSet working;
  for (const auto& ch : input) working.push_back(oracle::declick(ch, rate, [](double) {}));
  oracle::repairBursts(working, rate, [](double) {});
  cleanResult cleaned = oracle::cleanSpectrum(working, rate);
  const double makeUp = oracle::compress(cleaned.channels, cleaned.windowSum, rate);
  oracle::limitPeaks(cleaned.channels, rate, makeUp);
  return cleaned.channels;
}

TEST(ChainTest, MatchesThePlainTranscriptionsAtAnyNumberOfWorkers) {
  const channelSet input = wornRecord(3 * 44100);
  const channelSet expected = plainChain(input, 44100);
  for (int workers : {1, 3, 8})
    EXPECT_EQ(master(input, 44100, [](int, stage) {}, nullptr, workers), expected) << workers << " workers";
}

// A stop asked for while a stage runs ends that stage at its next block: no
// later stage reports, few more reports of the same stage arrive, and the
// result is empty.
TEST(ChainTest, AStopEndsTheRunningStageEarly) {
  const channelSet input = wornRecord(12 * 44100);
  std::vector<report> whole;
  master(input, 44100, [&](int p, stage s) { whole.push_back({p, s}); }, nullptr, 3);
  struct when {
    const char* name;
    stage s;
    int fromPercent;  // the first report of s at or above it asks for the stop
  };
  for (const when& w : {when{"declicking", stageClicks, 4}, when{"burst repair", stageClicks, 13},
                        when{"quiet passages", stageQuiet, 16}, when{"cleaning", stageHighFrequencies, 33},
                        when{"compression", stageDynamics, 70}, when{"limiting", stagePeaks, 79}}) {
    const auto reportsOfStage = [&](const std::vector<report>& reports) {
      return std::count_if(reports.begin(), reports.end(), [&](const report& r) {
        return r.s == w.s && r.percent >= w.fromPercent && (w.fromPercent != 4 || r.percent < 13);
      });
    };
    cancelToken token;
    std::vector<report> after;
    const channelSet out = master(
        input, 44100,
        [&](int p, stage s) {
          if (token.cancelled()) after.push_back({p, s});
          if (s == w.s && p >= w.fromPercent) token.cancel();
        },
        &token, 3);
    EXPECT_TRUE(out.empty()) << w.name;
    for (const report& r : after) EXPECT_LE(r.s, w.s) << w.name << ": a later stage ran";
    EXPECT_LT(reportsOfStage(after) * 4, reportsOfStage(whole)) << w.name << ": the stage went on";
  }
}

}  // namespace
}  // namespace kavrimot
