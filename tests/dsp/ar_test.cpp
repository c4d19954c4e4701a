/*
 * Checks the fitting of linear prediction models to samples and the click repair that rests on
 * them. fitAR turns spans of a signal into coefficients and an ok flag, and interpolateClick reads
 * one buffer and writes the repaired samples into another, so input and result can be compared.
 * Results are held against hand-worked limits, against the prediction formula written out here,
 * and against a plain transcription in the oracle. Comparisons with the oracle are exact, to the
 * last bit.
 */
#include <algorithm>
#include "dsp/ar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/oracle/restoration_oracle.h"
#include "support/signals.h"

namespace kavrimot {
namespace {

// Uniform noise within ±level; the seed fixes the samples, so a failure can be repeated.
std::vector<float> noise(int64_t n, uint64_t seed, double level = 0.3) {
  test::noiseSource rnd(seed);
  std::vector<float> x(n);
  for (float& v : x) v = static_cast<float>(level * rnd.between(-1, 1));
  return x;
}

std::vector<float> sine(int64_t n, double freq, int rate, double level) {
  std::vector<float> x(n);
  for (int64_t t = 0; t < n; ++t) x[t] = static_cast<float>(level * std::sin(2 * std::numbers::pi * freq * t / rate));
  return x;
}

TEST(ArTest, FitNeedsFortyEightUsableSamplesAndSound) {
  const std::vector<float> x = noise(400, 1);
  const std::vector<float> zeros(400, 0.0f);
  struct testCase {
    const char* name;
    const std::vector<float>* data;
    std::vector<sampleSpan> spans;
    bool ok;
  };
  // Spans exclude their end, and each counts for its length less 24, the samples spent as history
  // for the first prediction. So 71 gives 47 and fails, 72 gives 48 and passes, two of 40 give
  // only 32, and a span of 24 gives nothing. Silence has samples enough but no energy to fit.
  const testCase cases[] = {
      {"one span of 71", &x, {{10, 81}}, false},
      {"one span of 72", &x, {{10, 82}}, true},
      {"two spans of 40", &x, {{0, 40}, {100, 140}}, false},
      {"two spans of 48", &x, {{0, 48}, {100, 148}}, true},
      {"a short span adds nothing", &x, {{0, 24}, {100, 171}}, false},
      {"silence", &zeros, {{0, 400}}, false},
  };
  for (const testCase& c : cases) {
    const arModel m = fitAR(*c.data, c.spans);
    EXPECT_EQ(m.ok, c.ok) << c.name;
    if (!c.ok) {
      // A failed fit leaves all coefficients at zero, not half-computed values.
      for (double a : m.a) EXPECT_EQ(a, 0.0) << c.name;
    }
  }
}

// Steps the Levinson recursion down from the final model to the reflection
// coefficients it was built from.
std::vector<double> reflections(const std::array<double, arOrder>& model) {
  std::vector<double> a(model.begin(), model.end());
  std::vector<double> k(arOrder);
  for (int i = arOrder - 1; i >= 0; --i) {
    // In the Levinson recursion the last coefficient of each order's model is that order's
    // reflection.
    k[i] = a[i];
    std::vector<double> prev(i);
    // Undoes a[j] = prev[j] - k * prev[i - 1 - j]. With prev = {0.6} and k = 0.5 the step up gives
    // {0.3, 0.5}, and going back (0.3 + 0.5 * 0.3) / 0.75 is 0.6 again. It needs |k| below 1, or
    // the divisor becomes zero.
    for (int j = 0; j < i; ++j) prev[j] = (a[j] + k[i] * a[i - 1 - j]) / (1 - k[i] * k[i]);
    a = prev;
  }
  return k;
}

TEST(ArTest, ReflectionCoefficientsAreHeldToNinetyEightHundredths) {
  // A 50 Hz sine is so predictable that its first reflection would be 0.99997.
  const std::vector<float> x = sine(3000, 50, 44100, 0.5);
  const sampleSpan all[1] = {{0, 3000}};
  const arModel m = fitAR(x, all);
  ASSERT_TRUE(m.ok);
  const std::vector<double> k = reflections(m.a);
  // The limit must act here, so the value is 0.98 itself; the tolerance covers the rounding of
  // stepping the model down.
  EXPECT_NEAR(k[0], 0.98, 1e-9);
  for (double ki : k) EXPECT_LE(std::fabs(ki), 0.98 + 1e-9);
  for (double a : m.a) EXPECT_TRUE(std::isfinite(a));
}

TEST(ArTest, FitMatchesThePlainTranscription) {
  const std::vector<float> x = test::musicLike(20000, 44100, 4);
  // One block, a short span beside a long one, the whole signal, and two spans with a gap of 50
  // between them, like the context around a click.
  const std::vector<std::vector<sampleSpan>> spanLists = {
      {{0, 2560}}, {{100, 130}, {5000, 5400}}, {{0, 20000}}, {{17000, 17100}, {17150, 17406}}};
  for (const auto& spans : spanLists) {
    const arModel fast = fitAR(x, spans);
    const arModel plain = oracle::fitAR(x, spans);
    EXPECT_EQ(fast.ok, plain.ok);
    // Equality is exact, so adding the same products in another order can fail here even if the
    // model is just as good.
    EXPECT_EQ(fast.a, plain.a);
  }
}

// fitWidened on a span widened by the caller gives fitAR's model, and every
// set of lag-sum loops gives the plain loops' sums, for spans shorter than
// the model's order too.
TEST(ArTest, WidenedFitsAndEveryLagSumLoopAgree) {
  const std::vector<float> x = test::musicLike(6000, 44100, 5);
  // The lengths are 2560, 71, 72, 20 and 4900: 71 and 72 lie on either side of the shortest span
  // that can be fitted.
  for (const sampleSpan span : {sampleSpan{0, 2560}, sampleSpan{300, 371}, sampleSpan{300, 372}, sampleSpan{10, 30},
                                sampleSpan{1000, 5900}}) {
    const int64_t count = span.end - span.start;
    std::vector<double> w(static_cast<size_t>(count));
    widenSamples(x.data() + span.start, count, w.data());
    const sampleSpan one[1] = {span};
    const arModel viaFloats = fitAR(x, one), viaWidened = fitWidened(w.data(), count);
    EXPECT_EQ(viaWidened.ok, viaFloats.ok) << span.start << " … " << span.end;
    EXPECT_EQ(viaWidened.a, viaFloats.a) << span.start << " … " << span.end;

    const std::vector<lagSumLoop> loops = lagSumLoops();
    std::array<double, arOrder + 1> plain{};
    plain.fill(0.125);  // the sums go on from what r holds
    // The first loop in the list is the reference for all of them, itself included.
    loops.front()(w.data(), count, plain);
    for (const lagSumLoop loop : loops) {
      std::array<double, arOrder + 1> r{};
      // Starting from the same value as the reference matters: a loop that alone cleared r first
      // would end about 0.125 away.
      r.fill(0.125);
      loop(w.data(), count, r);
      EXPECT_EQ(r, plain) << span.start << " … " << span.end;
    }
  }
}

TEST(ArTest, SingleSampleClickBecomesTheMeanOfBothPredictions) {
  std::vector<float> x = test::musicLike(4000, 44100, 2);
  const int64_t at = 2000;
  x[at] += 0.4f;
  // y starts as a copy because interpolateClick writes only the samples it repairs.
  std::vector<float> y = x;
  interpolateClick(x, y, at, at + 1);

  // The model is fitted to 256 samples on each side, 1744 to 1999 and 2001 to 2256, without the
  // click itself.
  const sampleSpan context[2] = {{at - 256, at}, {at + 1, at + 257}};
  const arModel m = fitAR(x, context);
  ASSERT_TRUE(m.ok);
  double pf = 0, pb = 0;
  for (int l = 0; l < arOrder; ++l) {
    // The forward prediction runs back from sample 1999, the backward one ahead from 2001, both
    // with the same coefficients.
    pf += m.a[l] * x[at - 1 - l];
    pb += m.a[l] * x[at + 1 + l];
  }
  EXPECT_NEAR(y[at], 0.5 * (pf + pb), 1e-7);
  EXPECT_NEAR(y[at], x[at] - 0.4f, 0.02);  // close to the music under the click
  std::vector<float> others = y;
  // With the repaired sample put back, any difference left would be a write outside the click.
  others[at] = x[at];
  EXPECT_EQ(others, x);
}

TEST(ArTest, InterpolationLeavesTheOutputAloneWhenItCannotOrNeedNotChange) {
  const int64_t n = 2000;
  std::vector<float> music = test::musicLike(n, 44100, 3);
  for (int64_t t = 995; t < 1000; ++t) music[t] += 0.3f;
  std::vector<float> silence(n, 0.0f);
  silence[1000] = 0.5f;
  // A faint tone: the interpolation misses it by a few percent, below 1e-7.
  const std::vector<float> quiet = sine(n, 200, 44100, 1e-6);
  struct testCase {
    const char* name;
    const std::vector<float>* x;
    int64_t start, end;
    bool writes;
  };
  // The repair needs 24 samples on both sides. Start 23 would reach to -1, while 24 reaches
  // exactly to 0; at the other end 1977 + 24 = 2001 passes the 2000 samples there are.
  const testCase cases[] = {
      {"a click in music is written", &music, 995, 1000, true},
      {"start 23 is too close to the start", &music, 23, 25, false},
      {"start 24 is far enough", &music, 24, 25, true},
      {"end + 24 beyond the end", &music, n - 25, n - 23, false},
      {"silent context", &silence, 1000, 1001, false},
      {"differences of at most 1e-7", &quiet, 1000, 1003, false},
  };
  for (const testCase& c : cases) {
    std::vector<float> y(n, 7.0f);  // a sentinel: interpolateClick never reads y
    interpolateClick(*c.x, y, c.start, c.end);
    int64_t written = 0;
    for (float v : y) written += v != 7.0f;
    // A repair writes the whole click, 5 samples in the first case, and a refused one writes
    // nothing.
    EXPECT_EQ(written, c.writes ? c.end - c.start : 0) << c.name;
  }
}

// Clicks of the declicker's lengths, and clicks too long for the
// interpolation's stack buffers, some of which it must still write.
TEST(ArTest, InterpolationMatchesThePlainTranscription) {
  struct lengths {
    int64_t count, maxLength, spacing;
  };
  for (const lengths& l : {lengths{40, 35, 600}, lengths{12, 1500, 3000}}) {
    std::vector<float> x = test::musicLike(40000, 44100, 5);
    const std::vector<test::addedClick> clicks = test::addClicks(x, l.count, l.maxLength, l.spacing, 9);
    std::vector<float> fast = x, plain = x;
    int64_t longWritten = 0;
    for (const test::addedClick& c : clicks) {
      // Both versions read the damaged x and write elsewhere, so one repair does not feed the
      // next.
      interpolateClick(x, fast, c.start, c.start + c.length);
      oracle::interpolateClick(x, plain, c.start, c.start + c.length);
      // Counts clicks of more than 600 samples that were really changed; otherwise the long case
      // could pass with each of them skipped.
      longWritten += c.length > 600 && !std::equal(fast.begin() + c.start, fast.begin() + c.start + c.length,
                                                    x.begin() + c.start);
    }
    EXPECT_EQ(fast, plain) << l.maxLength;
    // Without this, two versions that both did nothing would agree.
    EXPECT_NE(fast, x) << l.maxLength;
    if (l.maxLength > 600) {
      EXPECT_GT(longWritten, 0);
    }
  }
}

}  // namespace
}  // namespace kavrimot
