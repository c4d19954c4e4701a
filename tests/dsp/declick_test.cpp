#include "dsp/declick.h"
#include "dsp/declick_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "dsp/ar.h"
#include "dsp/oracle/restoration_oracle.h"
#include "support/signals.h"
#include "kernels/select.h"
#include "runtime/workers.h"

namespace kavrimot {
namespace {

constexpr int rate = 44100;

std::vector<double> progressOf(const std::vector<float>& x, std::vector<float>* out = nullptr) {
  std::vector<double> calls;
  std::vector<float> y = declick(x, rate, [&](double f) { calls.push_back(f); });
  if (out) *out = std::move(y);
  return calls;
}

TEST(DeclickTest, ShortOrSilentTracksComeBackAsTheyAre) {
  std::vector<float> tiny(48, 0.0f);
  for (size_t t = 0; t < tiny.size(); ++t) tiny[t] = 0.1f * static_cast<float>(t % 5);
  tiny[30] = 0.9f;
  const std::vector<float> silence(20000, 0.0f);
  const std::vector<float> empty;
  const std::vector<float>* inputs[] = {&tiny, &silence, &empty};
  for (const std::vector<float>* x : inputs) {
    std::vector<float> y;
    EXPECT_TRUE(progressOf(*x, &y).empty());
    EXPECT_EQ(y, *x);
  }
}

TEST(DeclickTest, SpikesAreReplacedExceptNearTheEndsAndOnClippedPlateaus) {
  const std::vector<float> clean = test::musicLike(12000, rate, 11);
  std::vector<float> x = clean;
  for (int64_t at : {10, 2000, 11990}) x[at] += 0.4f;
  // A clipped top at 0.9 (the track's peak) and a spike 8 samples after it.
  for (int64_t t = 7000; t < 7003; ++t) x[t] = 0.9f;
  x[7010] += 0.4f;
  std::vector<float> y;
  progressOf(x, &y);
  EXPECT_EQ(y[10], x[10]);
  EXPECT_EQ(y[11990], x[11990]);
  EXPECT_NEAR(y[2000], clean[2000], 0.02);
  for (int64_t t = 6976; t < 7028; ++t) EXPECT_EQ(y[t], x[t]) << t;
  int64_t changed = 0;
  for (size_t t = 0; t < x.size(); ++t) changed += y[t] != x[t];
  EXPECT_LE(changed, 3);  // the spike at 2000 and perhaps a neighbour
}

TEST(DeclickTest, RunsLongerThanEightTenthsOfAMillisecondStay) {
  // L = 35 at 44.1 kHz. The run is ±0.3 of random sign; this seed makes
  // every sample of it miss both predictions, so the whole run is flagged
  // (most runs of noise break up into shorter ones).
  for (const int64_t length : {35, 36}) {
    const std::vector<float> clean = test::musicLike(8000, rate, 12);
    std::vector<float> x = clean;
    test::noiseSource rnd(67);
    for (int64_t t = 4000; t < 4000 + length; ++t) x[t] += rnd.uniform() < 0.5 ? -0.3f : 0.3f;
    std::vector<float> y;
    progressOf(x, &y);
    int64_t inside = 0, outside = 0;
    for (int64_t t = 0; t < 8000; ++t) (t >= 4000 && t < 4000 + length ? inside : outside) += y[t] != x[t];
    EXPECT_EQ(inside, length == 35 ? 35 : 0) << "run of " << length;
    EXPECT_EQ(outside, 0) << "run of " << length;
  }
}

TEST(DeclickTest, NeighbouringRunsAreInterpolatedSeparatelyFromTheInput) {
  // Clicks of mixed sign break up into flagged runs with single unflagged
  // samples between them. Each run's interpolation must see only x.
  std::vector<float> x = test::musicLike(60000, rate, 13);
  test::addClicks(x, 60, 10, 900, 14);
  for (int64_t t = 1000; t + 10 < 60000; t += 900)
    for (int64_t k = 1; k < 10; k += 2) x[t + k] = -x[t + k];
  std::vector<float> y;
  progressOf(x, &y);

  std::vector<float> expected = x;
  int64_t pairs = 0, previousEnd = -10;
  for (int64_t t = 0; t < static_cast<int64_t>(x.size()); ++t) {
    if (y[t] == x[t]) continue;
    int64_t end = t;
    while (y[end] != x[end]) ++end;
    interpolateClick(x, expected, t, end);
    if (t == previousEnd + 1) ++pairs;
    previousEnd = end;
    t = end;
  }
  EXPECT_GT(pairs, 0);  // the case did occur
  EXPECT_EQ(y, expected);
}

TEST(DeclickTest, ProgressRisesAfterEachFittedBlockAndStaysBelowOne) {
  const int64_t n = 10 * 2048;
  std::vector<float> x = test::musicLike(n, rate, 15);
  // Blocks 3 and 4 (samples 6168 … 10263) and their fit margins are silent.
  std::fill(x.begin() + 6168 - 256, x.begin() + 10264 + 256, 0.0f);
  const std::vector<double> calls = progressOf(x);
  std::vector<double> expected;
  for (int64_t s = 24; s < n - 24; s += 2048) {
    if (s == 6168 || s == 8216) continue;
    expected.push_back(static_cast<double>(std::min(s + 2048, n - 24)) / n);
  }
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(calls.back(), static_cast<double>(n - 24) / n);
}

// Clicks in music; clicks across the blocks' boundaries; and music driven
// into clipping, whose many plateaus shield clicks beside them in part.
TEST(DeclickTest, MatchesThePlainTranscription) {
  std::vector<float> clicky = test::musicLike(5 * rate, rate, 16);
  test::addClicks(clicky, 300, 40, 600, 17);
  for (int64_t t = 50000; t < 50004; ++t) clicky[t] = 0.95f;  // a clipped top

  std::vector<float> straddling = test::musicLike(20 * 2048, rate, 20);
  for (int64_t boundary = 24 + 2048; boundary < 19 * 2048; boundary += 2048 * 3)
    for (int64_t t = boundary - 5; t < boundary + 4; ++t) straddling[t] += t % 2 ? 0.3f : -0.3f;

  std::vector<float> clipped = test::musicLike(3 * rate, rate, 21);
  test::addClicks(clipped, 400, 6, 300, 22);
  for (float& v : clipped) v = std::clamp(3.0f * v, -0.5f, 0.5f);

  // At other rates the longest plateau, and so how far a scan must reach
  // back from a click, changes.
  const struct {
    const std::vector<float>* x;
    int rate;
  } cases[] = {{&clicky, rate}, {&straddling, rate}, {&clipped, rate}, {&clipped, 96000}, {&clipped, 8000}};
  for (const auto& c : cases) {
    const std::vector<float>& x = *c.x;
    std::vector<double> fastCalls, plainCalls;
    const std::vector<float> fast = declick(x, c.rate, [&](double f) { fastCalls.push_back(f); });
    const std::vector<float> plain = oracle::declick(x, c.rate, [&](double f) { plainCalls.push_back(f); });
    EXPECT_NE(plain, x);  // there was something to repair
    EXPECT_EQ(fast, plain) << c.rate << " Hz";
    EXPECT_EQ(fastCalls, plainCalls);
    for (int workers : {2, 3, 8}) {
      workerPool pool(workers);
      std::vector<double> calls;
      EXPECT_EQ(declick(x, c.rate, [&](double f) { calls.push_back(f); }, &pool), plain) << workers << " workers";
      EXPECT_EQ(calls, plainCalls) << workers << " workers";
    }
  }
}

// Errors on either side of the threshold and of its half, exactly on them,
// and not a number, in blocks of every length's remainder: every set of
// loops flags what the plain loop flags.
TEST(DeclickTest, EveryMissLoopFlagsTheSameSamples) {
  const double threshold = 0.5;
  const double errors[] = {0.0, 0.1, 0.25, 0.2500001, 0.4, 0.5, 0.5000001, 0.9, -0.3, -0.6, std::nan("")};
  const int64_t kinds = std::size(errors);
  test::noiseSource rnd(23);
  int64_t flagged = 0;
  for (const int64_t len : {2048, 2047, 2045, 5, 1}) {
    std::vector<double> v(len), f(len), b(len);
    for (int64_t q = 0; q < len; ++q) {
      v[q] = std::floor(rnd.uniform() * 2048) / 1024 - 1;  // so that v - (v - e) is e
      f[q] = v[q] - errors[static_cast<int64_t>(rnd.uniform() * kinds) % kinds];
      b[q] = v[q] + errors[static_cast<int64_t>(rnd.uniform() * kinds) % kinds];
    }
    const std::vector<missLoop> loops = missLoops();
    std::vector<uint64_t> plain(32, ~uint64_t{0});
    loops.front()(v.data(), f.data(), b.data(), len, threshold, plain.data());
    for (int64_t q = 0; q < 2048; ++q) {
      const bool set = plain[q / 64] >> (q % 64) & 1;
      if (q >= len) {
        EXPECT_FALSE(set) << q;
        continue;
      }
      const double fq = std::fabs(v[q] - f[q]), bq = std::fabs(v[q] - b[q]);
      EXPECT_EQ(set, std::max(fq, bq) > threshold && std::min(fq, bq) > 0.5 * threshold) << q;
      flagged += set;
    }
    for (const missLoop loop : loops) {
      std::vector<uint64_t> bits(32, ~uint64_t{0});
      loop(v.data(), f.data(), b.data(), len, threshold, bits.data());
      EXPECT_EQ(bits, plain) << len;
    }
  }
  EXPECT_GT(flagged, 100);  // the case did occur
}

// Values below, at and above the bound, and not a number anywhere, in lists
// of every length's remainder.
TEST(DeclickTest, EveryBelowLoopCountsAlike) {
  test::noiseSource rnd(24);
  for (const int64_t count : {1024, 1023, 1022, 3, 0}) {
    std::vector<double> e(count);
    for (double& v : e) v = std::floor(rnd.uniform() * 8) / 4;  // 0, 0.25, … 1.75
    int64_t expected = 0;
    for (const double v : e) expected += v < 0.75;
    for (const belowLoop below : belowLoops()) {
      EXPECT_EQ(below(e.data(), count, 0.75), expected) << count;
      for (const int64_t at : {int64_t{0}, count / 2, count - 1}) {
        if (at < 0 || at >= count) continue;
        std::vector<double> odd = e;
        odd[at] = std::nan("");
        EXPECT_EQ(below(odd.data(), count, 0.75), -1) << count << ", not a number at " << at;
      }
    }
  }
}

// The floor must never rise above the middle: noise, where it should be
// found, and lists whose sample of every 32nd value lies above the middle,
// with exactly count / 2 values below it (the floor holds) or one more (it
// must not).
TEST(DeclickTest, TheMiddleErrorFloorStaysUnderTheMiddle) {
  const int64_t count = 1024;
  test::noiseSource rnd(25);
  std::vector<double> noise(count);
  for (double& v : noise) v = std::fabs(rnd.between(-1, 1) + rnd.between(-1, 1));
  const auto middleOf = [&](std::vector<double> e) { return kthSmallest(e.data(), count, count / 2); };
  EXPECT_GT(middleErrorFloor(noise.data(), count), 0.0);
  EXPECT_LE(middleErrorFloor(noise.data(), count), middleOf(noise));
  for (const int64_t small : {count / 2, count / 2 + 1, count - 40}) {
    std::vector<double> e(count, 1.0);
    int64_t placed = 0;
    for (int64_t i = 0; i < count && placed < small; ++i) {
      if (i % (count / 32) == 0) continue;  // the sampled values stay high
      e[i] = 0.001;
      ++placed;
    }
    const double floor = middleErrorFloor(e.data(), count);
    EXPECT_LE(floor, middleOf(e)) << small << " small values";
    if (small == count / 2) {
      EXPECT_GT(floor, 0.0);  // the floor is found there
    }
  }
}

TEST(DeclickTest, RemovesClicksFromMusicAndLeavesCleanMusicAlone) {
  const int64_t n = 20 * rate;
  const std::vector<float> clean = test::musicLike(n, rate, 18);
  std::vector<float> x = clean;
  const std::vector<test::addedClick> clicks = test::addClicks(x, 400, 2, 2000, 19);
  const std::vector<float> y = declick(x, rate, {});
  const double before = test::snr(clean, x), after = test::snr(clean, y);
  int64_t removed = 0;
  for (const test::addedClick& c : clicks) {
    double worst = 0;
    for (int64_t t = c.start; t < c.start + c.length; ++t) worst = std::max(worst, std::fabs(double(y[t]) - clean[t]));
    removed += worst < 0.02;
  }
  std::printf("declick: %zu clicks, %lld removed, SNR %.1f dB before, %.1f dB after\n", clicks.size(),
              static_cast<long long>(removed), before, after);
  EXPECT_GT(after, before + 15);
  EXPECT_GE(removed, static_cast<int64_t>(clicks.size() * 9 / 10));

  const std::vector<float> untouched = declick(clean, rate, {});
  int64_t changed = 0;
  for (int64_t t = 0; t < n; ++t) changed += untouched[t] != clean[t];
  std::printf("declick: clean music, %lld of %lld samples changed\n", static_cast<long long>(changed),
              static_cast<long long>(n));
  EXPECT_LE(changed, n / 10000);
}

}  // namespace
}  // namespace kavrimot
