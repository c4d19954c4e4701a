#include "dsp/clipping.h"

#include "runtime/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kavrimot {
namespace {

// A quiet ramp with one plateau of `length` samples at `level` (each sample
// `drift` above the previous) starting at `at`, and a single peak sample of
// 1.0 far away so that the track's peak is known.
std::vector<float> plateau(int64_t n, int64_t at, int64_t length, float level, float drift = 0) {
  std::vector<float> x(n);
  for (int64_t t = 0; t < n; ++t) x[t] = 0.01f * static_cast<float>(t % 7);
  for (int64_t t = 0; t < length; ++t) x[at + t] = level + drift * static_cast<float>(t);
  x[n / 2 < at ? 10 : n - 10] = 1.0f;
  return x;
}

// The protected samples as [first, last] pairs.
std::vector<std::pair<int64_t, int64_t>> runs(const std::vector<uint8_t>& mask) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int64_t t = 0; t < static_cast<int64_t>(mask.size()); ++t) {
    if (!mask[t]) continue;
    const int64_t first = t;
    while (t + 1 < static_cast<int64_t>(mask.size()) && mask[t + 1]) ++t;
    out.push_back({first, t});
  }
  return out;
}

using runList = std::vector<std::pair<int64_t, int64_t>>;

TEST(ClippingTest, PlateausAndTheirMargins) {
  const int rate = 44100;  // longest plateau M = 88
  const float tau = 2e-6f;  // the tolerance for a peak of 1
  struct testCase {
    std::string name;
    std::vector<float> x;
    runList expected;
  };
  const testCase cases[] = {
      {"three equal samples", plateau(1000, 500, 3, 0.9f), {{476, 526}}},
      {"two equal samples", plateau(1000, 500, 2, 0.9f), {}},
      {"a negative plateau", plateau(1000, 500, 3, -0.9f), {{476, 526}}},
      {"exactly M samples", plateau(1000, 500, 88, 0.9f), {{476, 611}}},
      {"M + 1 samples", plateau(1000, 500, 89, 0.9f), {}},
      {"a square wave's half period", plateau(1000, 300, 200, 0.9f), {}},
      {"at 50 % of the peak", plateau(1000, 500, 3, 0.5f), {}},
      {"at 56 % of the peak", plateau(1000, 500, 3, 0.56f), {{476, 526}}},
      {"near the start", plateau(1000, 5, 3, 0.9f), {{0, 31}}},
      {"ending three samples before the end", plateau(1000, 995, 3, 0.9f), {{971, 999}}},
      {"reaching the last two samples", plateau(1000, 996, 3, 0.9f), {}},
      {"a slight drift", plateau(1000, 500, 4, 0.9f, 0.2f * tau), {{476, 527}}},
      // Each step is 0.6 τ, but the third sample is 1.2 τ from the first: the
      // plateau ends after two samples, and the two after it are a candidate
      // of their own, again too short.
      {"a drift beyond the tolerance", plateau(1000, 500, 4, 0.9f, 0.6f * tau), {}},
  };
  for (const testCase& c : cases) EXPECT_EQ(runs(protectedClipping(c.x, rate)), c.expected) << c.name;
}

TEST(ClippingTest, NearSilenceIsNeverProtected) {
  std::vector<float> x = plateau(1000, 500, 3, 0.9f);
  for (float& v : x) v *= 1e-4f * 0.99f;
  EXPECT_EQ(runs(protectedClipping(x, 44100)), runList{});
}

TEST(ClippingTest, LongestPlateauScalesWithTheRate) {
  // M = 96 at 48 kHz, 192 at 96 kHz.
  EXPECT_EQ(runs(protectedClipping(plateau(1000, 300, 96, 0.9f), 48000)), (runList{{276, 419}}));
  EXPECT_EQ(runs(protectedClipping(plateau(1000, 300, 97, 0.9f), 48000)), runList{});
  EXPECT_EQ(runs(protectedClipping(plateau(1000, 300, 192, 0.9f), 96000)), (runList{{276, 515}}));
}

// Stretches of the channel are scanned side by side, each as if the scan began
// there: plateaus that start just before a stretch's first position, reach
// into it or cover it give the marks of one scan from the start. (The
// stretches are 65536 positions long and begin at position 2.)
TEST(ClippingTest, ScanningSideBySideFindsWhatOneScanFinds) {
  const int64_t stretch = 65536;
  const int64_t n = 5 * stretch + 1000;
  for (const int64_t length : {3, 60, 88, 89, 120, 70000}) {
    for (const int64_t offset : {-90, -50, -3, -2, -1, 0, 1, 2}) {
      std::vector<float> x(n);
      for (int64_t t = 0; t < n; ++t) x[t] = 0.01f * static_cast<float>(t % 7);
      x[100] = 1.0f;
      // One plateau at each of three stretch boundaries, and a protected one
      // right after each.
      for (const int64_t boundary : {2 + stretch, 2 + 2 * stretch, 2 + 4 * stretch}) {
        const int64_t at = boundary + offset;
        for (int64_t t = 0; t < length && at + t < n - 1; ++t) x[at + t] = 0.9f;
        const int64_t after = at + length + 10;
        if (after + 3 < n - 1)
          for (int64_t t = 0; t < 3; ++t) x[after + t] = -0.8f;
      }
      const std::vector<uint8_t> plain = protectedClipping(x, 44100);
      for (const int workers : {2, 3, 8}) {
        workerPool pool(workers);
        EXPECT_EQ(runs(protectedClipping(x, 44100, &pool)), runs(plain))
            << "length " << length << ", offset " << offset << ", " << workers << " workers";
      }
    }
  }
}

// The declicker asks for the protection of a few samples at a time: a scan of
// the plateaus beginning in plateauWindow(a, b) must mark [a, b) as the whole
// channel's mask does, whatever plateaus lie just outside the window.
TEST(ClippingTest, AScanAroundAFewSamplesMarksThemAsTheWholeScan) {
  const int rate = 44100;
  const int64_t n = 3000;
  std::vector<float> x(n);
  for (int64_t t = 0; t < n; ++t) x[t] = 0.01f * static_cast<float>(t % 7);
  x[10] = 1.0f;
  // Protected plateaus of 3 and 88 samples (positive and negative), one of 89
  // and a held value of 300 that are not, and plateaus in the first and the
  // last samples.
  const struct {
    int64_t at, length;
    float level;
  } plateaus[] = {{3, 3, 0.9f},    {200, 3, 0.9f},  {230, 88, -0.9f}, {500, 89, 0.9f},
                  {700, 300, 0.8f}, {1100, 3, 0.9f}, {1104, 4, -0.7f}, {2994, 3, 0.9f}};
  for (const auto& p : plateaus)
    for (int64_t t = p.at; t < p.at + p.length; ++t) x[t] = p.level;
  const std::vector<uint8_t> mask = protectedClipping(x, rate);
  ASSERT_FALSE(runs(mask).empty());

  const plateauRules rules(1.0, rate);
  for (const int64_t width : {1, 7, 60}) {
    for (int64_t a = 0; a + width <= n; a += 3) {
      const int64_t b = a + width;
      std::vector<sampleSpan> stretches;
      const sampleSpan window = rules.plateauWindow(a, b);
      protectedStretches(x, rules, window.start, window.end, stretches);
      std::vector<uint8_t> local(static_cast<size_t>(width), 0);
      for (const sampleSpan& s : stretches)
        for (int64_t t = std::max(s.start, a); t < std::min(s.end, b); ++t) local[t - a] = 1;
      ASSERT_EQ(local, std::vector<uint8_t>(mask.begin() + a, mask.begin() + b)) << "samples " << a << " … " << b;
    }
  }
}

// Every set of loops; a value that is not a number is passed over.
TEST(ClippingTest, PeakIsTheLargestMagnitude) {
  std::vector<float> x(1003, 0.25f);
  x[7] = std::nanf("");
  for (const auto peak : peakLoops()) {
    EXPECT_EQ(peak(x.data(), 0, 1003), 0.25);
    for (const int64_t at : {0, 5, 8, 999, 1002}) {
      std::vector<float> y = x;
      y[at] = -0.75f;
      EXPECT_EQ(peak(y.data(), 0, 1003), 0.75) << at;
      EXPECT_EQ(peak(y.data(), at + 1, 1003), at == 1002 ? 0.0 : 0.25) << at;
      EXPECT_EQ(peak(y.data(), 3, at), at > 3 ? 0.25 : 0.0) << at;
    }
    EXPECT_EQ(peak(x.data(), 4, 4), 0.0);
  }
}

}  // namespace
}  // namespace kavrimot
