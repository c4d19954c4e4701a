#include "dsp/gap.h"
#include "dsp/gap_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kernels/correlation.h"
#include "dsp/oracle/restoration_oracle.h"
#include "kernels/restoration_kernels.h"
#include "runtime/workers.h"
#include "support/signals.h"

namespace kavrimot {
namespace {

// The sizes burst repair uses at 44.1 kHz: C = 88, PAD = 1470, RG = 92.
constexpr int C = 88, PAD = 1470, RG = 92;
constexpr int64_t centre = 2000;

}  // namespace

// The texture step from inside: one restoration with a chosen kernel set,
// either as the stage runs it or scoring every window exactly (the full
// exact sort), and how its rough scores' bounds fared against the exact
// scores of every window.
class gapRestorationProbe {
 public:
  struct outcome {
    std::vector<double> est;
    bool rough = false;        // the windows were ranked by rough scores
    int64_t uncertain = 0;     // windows it had to look at exactly
    int64_t violations = 0;    // windows whose exact score left its bounds
  };

  static outcome restore(const std::vector<double>& v, int64_t c, int X, const restorationKernels& kernels,
                         bool exactOnly, const correlationLoops& loops = bestCorrelationLoops()) {
    gapRestoration gap(v, c, X, C, PAD, RG, true);
    gap.kernels_ = &kernels;
    gap.loops_ = &loops;
    gap.exactOnly_ = exactOnly;
    gap.learn();
    std::vector<double> scratch;
    for (int64_t task = gap.textureTasks() - 1; task >= 0; --task) gap.scoreWindows(task, scratch);  // any order
    outcome out;
    out.rough = !gap.exactOnly_;
    if (out.rough) {
      gap.finishRough();
      const int64_t total = 2 * (gap.F_ + 1);
      std::vector<int64_t> all(total);
      for (int64_t w = 0; w < total; ++w) all[w] = w;
      std::vector<double> exact(total);
      gap.exactScores(all.data(), total, exact.data(), scratch);
      for (int64_t w = 0; w < total; ++w) {
        const double s = exact[w] * gap.scale_ * gap.scale_;  // a power of two: exact
        if (!(s >= gap.rough_[w] - gap.bound_[w] && s <= gap.rough_[w] + gap.bound_[w])) ++out.violations;
      }
    }
    out.est = gap.result();
    out.uncertain = gap.uncertain_;
    return out;
  }
};

namespace {

std::vector<const restorationKernels*> kernelSets() {
  std::vector<const restorationKernels*> sets = {&plainKernels()};
  if (wideKernels()) sets.push_back(wideKernels());
  return sets;
}

std::vector<double> mid(uint64_t seed) {
  const std::vector<float> music = test::musicLike(4000, 44100, seed);
  return std::vector<double>(music.begin(), music.end());
}

TEST(GapTest, SilenceGivesZeros) {
  const std::vector<double> v(4000, 0.0);
  for (bool texture : {false, true}) {
    const std::vector<double> est = restoreGap(v, centre, 29, C, PAD, RG, texture);
    EXPECT_EQ(est, std::vector<double>(58, 0.0)) << texture;
  }
}

TEST(GapTest, TheGapItselfIsNeverRead) {
  const std::vector<double> v = mid(21);
  for (bool texture : {false, true}) {
    for (int X : {28, 44}) {
      std::vector<double> w = v;
      for (int64_t t = centre - RG; t < centre + RG; ++t) {
        const bool context = (t >= centre - X - C && t < centre - X) || (t >= centre + X && t < centre + X + C);
        if (!context) w[t] = 5.0 * std::sin(static_cast<double>(t));
      }
      EXPECT_EQ(restoreGap(v, centre, X, C, PAD, RG, texture), restoreGap(w, centre, X, C, PAD, RG, texture))
          << "X " << X << " texture " << texture;
    }
  }
}

TEST(GapTest, MatchesThePlainTranscription) {
  for (uint64_t seed : {22, 23}) {
    const std::vector<double> v = mid(seed);
    for (int X : {28, 29, 44})
      for (bool texture : {false, true})
        EXPECT_EQ(restoreGap(v, centre, X, C, PAD, RG, texture), oracle::restoreGap(v, centre, X, C, PAD, RG, texture))
            << "seed " << seed << " X " << X << " texture " << texture;
  }
}

TEST(GapTest, RestoresATone) {
  std::vector<double> v(4000);
  for (size_t t = 0; t < v.size(); ++t)
    v[t] = 0.3 * std::sin(2 * std::numbers::pi * 700 * t / 44100.0) + 0.1 * std::sin(2 * std::numbers::pi * 1900 * t / 44100.0);
  std::vector<double> damaged = v;
  for (int64_t t = centre - 29; t < centre + 29; ++t) damaged[t] = 0.9;
  const std::vector<double> est = restoreGap(damaged, centre, 29, C, PAD, RG, false);
  double worst = 0;
  for (int m = 0; m < 58; ++m) worst = std::max(worst, std::fabs(est[m] - v[centre - 29 + m]));
  EXPECT_LT(worst, 1e-3);
}


TEST(GapTest, SharingTheTextureAmongThreadsChangesNothing) {
  const std::vector<double> v = mid(24);
  workerPool pool(4);
  for (int X : {29, 44}) {
    const std::vector<double> plain = oracle::restoreGap(v, centre, X, C, PAD, RG, true);
    EXPECT_EQ(restoreGap(v, centre, X, C, PAD, RG, true, &pool), plain) << X;
    EXPECT_EQ(restoreGap(v, centre, X, C, PAD, RG, true, &pool), plain) << X;  // and again: no state kept
  }
}

void kernelsMatchScalarLoops(int64_t G, int64_t stride);

// Both kernel widths against the scalar loops they stand for, bit for bit,
// with rows of two lengths (the kernels take long rows in wider steps).
TEST(GapTest, KernelsOfBothWidthsMatchScalarLoops) {
  for (const auto& [G, stride] : {std::pair<int64_t, int64_t>{58, 64}, {44, 48}}) kernelsMatchScalarLoops(G, stride);
}

void kernelsMatchScalarLoops(int64_t G, int64_t stride) {
  SCOPED_TRACE(stride);
  test::noiseSource rnd(25);
  const int64_t ctx = 2 * C;
  std::vector<double> B(ctx * stride, 0.0), v(2000), coef(ctx * ctx);
  for (int64_t j = 0; j < ctx; ++j)
    for (int64_t m = 0; m < G; ++m) B[j * stride + m] = rnd.between(-1, 1);
  for (double& x : v) x = rnd.between(-1, 1);
  for (double& x : coef) x = rnd.between(-1, 1);
  const int64_t starts[predictGroupSize] = {3, 400, 401, 1500};

  std::vector<double> predicted(predictGroupSize * stride, 0.0);
  for (int w = 0; w < predictGroupSize; ++w)
    for (int64_t m = 0; m < stride; ++m) {
      double s = 0;
      for (int64_t j = 0; j < ctx; ++j) s += B[j * stride + m] * v[starts[w] + (j < C ? j : j + G)];
      predicted[w * stride + m] = s;
    }
  std::vector<double> row(stride), eliminated(stride);
  for (int64_t m = 0; m < stride; ++m) row[m] = rnd.between(-1, 1);
  for (int64_t m = 0; m < stride; ++m) {
    double s = row[m];
    for (int64_t l = 5; l < 150; ++l) s -= coef[l * 3] * B[l * stride + m];
    eliminated[m] = s / 1.7;
  }

  std::vector<const restorationKernels*> sets = {&plainKernels()};
  if (wideKernels()) sets.push_back(wideKernels());
  for (const restorationKernels* k : sets) {
    std::vector<double> p(predictGroupSize * stride);
    k->predict(B.data(), stride, C, G, v.data(), starts, p.data());
    EXPECT_EQ(p, predicted) << (k == &plainKernels() ? "plain" : "wide");
    std::vector<double> r = row;
    k->eliminate(r.data(), B.data(), stride, coef.data(), 3, 5, 150, 1.7);
    EXPECT_EQ(r, eliminated) << (k == &plainKernels() ? "plain" : "wide");
  }
}

// Random values in [-1, 1] with every seventh one zero.
std::vector<double> randomWithZeros(test::noiseSource& rnd, int64_t n) {
  std::vector<double> x(n);
  for (int64_t i = 0; i < n; ++i) x[i] = i % 7 == 3 ? 0.0 : rnd.between(-1, 1);
  return x;
}

// The model's kernels (one and four rows of a triangular solve, the
// covariance's first sums and running sums) of both widths against scalar
// loops, bit for bit: no rows before, rows and lags in odd numbers, widths
// that end in a part of a chunk, a zero count.
TEST(GapTest, ModelKernelsOfBothWidthsMatchScalarLoops) {
  struct sizes {
    int64_t count, width, lags;
  };
  const sizes cases[] = {{0, 4, 1}, {1, 8, 3}, {5, 12, 7}, {37, 60, 19}, {88, 180, 234}};
  test::noiseSource rnd(26);
  for (const sizes& size : cases) {
    SCOPED_TRACE(size.count);
    // eliminateFour on rows count … count + 3 of X, a's diagonal away from 0.
    const int64_t xs = size.width + 3, as = 6, rows = size.count + 4;
    const std::vector<double> X = randomWithZeros(rnd, rows * xs);
    std::vector<double> a = randomWithZeros(rnd, rows * as);
    for (int64_t r = 0; r < 4; ++r) a[(size.count + r) * as + r] = rnd.between(0.5, 2.0);
    std::vector<double> subtracted = X, solved = X;
    for (int64_t r = 0; r < 4; ++r)
      for (int64_t m = 0; m < size.width; ++m) {
        const int64_t at = (size.count + r) * xs + m;
        double y = X[at];
        for (int64_t l = 0; l < size.count; ++l) y -= a[l * as + r] * X[l * xs + m];
        subtracted[at] = y;
        for (int64_t i = 0; i < r; ++i) y -= a[(size.count + i) * as + r] * solved[(size.count + i) * xs + m];
        solved[at] = y / a[(size.count + r) * as + r];
      }
    // eliminate on a row of width entries from rows [count / 2, count) of X,
    // here width entries apart.
    const std::vector<double> row = randomWithZeros(rnd, size.width);
    std::vector<double> eliminated(size.width);
    for (int64_t m = 0; m < size.width; ++m) {
      double y = row[m];
      for (int64_t l = size.count / 2; l < size.count; ++l) y -= a[l * as] * X[l * size.width + m];
      eliminated[m] = y / 1.3;
    }
    // lagSums and three steps of runningSums over lags [first, end).
    const int64_t span = size.count, first = size.lags / 3, end = size.lags, steps = 3;
    const std::vector<double> left = randomWithZeros(rnd, span + end + steps);
    const std::vector<double> right = randomWithZeros(rnd, span + end + steps);
    std::vector<double> sumLeft(end), sumRight(end);
    for (int64_t k = 0; k < end; ++k) {
      double l = 0.0, r = 0.0;
      for (int64_t i = 0; i < span; ++i) {
        l += left[i] * left[i + k];
        r += right[i] * right[i + k];
      }
      sumLeft[k] = l;
      sumRight[k] = r;
    }
    std::vector<double> runLeft = sumLeft, runRight = sumRight, q(steps * (end - first));
    for (int64_t a0 = 0; a0 < steps; ++a0)
      for (int64_t k = first; k < end; ++k) {
        q[a0 * (end - first) + k - first] = (0.0 + runLeft[k]) + runRight[k];
        runLeft[k] += left[a0 + span] * left[a0 + span + k] - left[a0] * left[a0 + k];
        runRight[k] += right[a0 + span] * right[a0 + span + k] - right[a0] * right[a0 + k];
      }

    for (const restorationKernels* k : kernelSets()) {
      SCOPED_TRACE(k == &plainKernels() ? "plain" : "wide");
      std::vector<double> x = X;
      k->eliminateFour(x.data(), xs, size.width, a.data(), as, size.count, false);
      EXPECT_EQ(x, subtracted);
      x = X;
      k->eliminateFour(x.data(), xs, size.width, a.data(), as, size.count, true);
      EXPECT_EQ(x, solved);
      x = row;
      k->eliminate(x.data(), X.data(), size.width, a.data(), as, size.count / 2, size.count, 1.3);
      EXPECT_EQ(x, eliminated);
      std::vector<double> l(end), r(end);
      k->lagSums(left.data(), right.data(), span, end, l.data(), r.data());
      EXPECT_EQ(l, sumLeft);
      EXPECT_EQ(r, sumRight);
      std::vector<double> out(q.size());
      for (int64_t a0 = 0; a0 < steps; ++a0)
        k->runningSums(&out[a0 * (end - first)], l.data(), r.data(), &left[a0], &right[a0], span, first, end);
      EXPECT_EQ(out, q);
      EXPECT_EQ(l, runLeft);
      EXPECT_EQ(r, runRight);
    }
  }
}

// The factor is worked out four columns at a time and the solution in
// bands of columns: contexts and gaps of other sizes (a context of 2C = 2 or
// 90 leaves a part block, gaps of 28 and 46 part bands) still give the plain
// transcription's result, at a rate near 22.5 kHz (PAD = 750, RG = 47).
TEST(GapTest, OtherSizesMatchThePlainTranscription) {
  const std::vector<double> v = mid(27);
  for (int context : {1, 45, 46})
    for (int X : {14, 23})
      for (bool texture : {false, true})
        EXPECT_EQ(restoreGap(v, 1000, X, context, 750, 47, texture),
                  oracle::restoreGap(v, 1000, X, context, 750, 47, texture))
            << "C " << context << " X " << X << " texture " << texture;
}

// Material that makes the median window hard to find: exactly equal scores
// of different windows (the right side a negated copy of the left, so every
// left window's score recurs bit for bit on the right while its residual
// changes sign, and only window order decides), nearly equal ones, exact
// periods, digital silence, and a few huge values.
std::vector<double> hardCase(int which) {
  std::vector<double> v = mid(30 + which);
  const int64_t span = PAD - RG;  // one side's training samples
  switch (which) {
    case 0:  // ties: the right side negates the left
      for (int64_t i = 0; i < span; ++i) v[centre + RG + i] = -v[centre - PAD + i];
      break;
    case 1:  // near ties: the same, a few samples off by an ulp or so
      for (int64_t i = 0; i < span; ++i) v[centre + RG + i] = -v[centre - PAD + i];
      for (int64_t i = 0; i < span; i += 97) v[centre + RG + i] = std::nextafter(v[centre + RG + i], 1.0);
      break;
    case 2:  // exactly periodic noise: whole classes of windows alike
      for (size_t t = 37; t < v.size(); ++t) v[t] = v[t - 37];
      break;
    case 3:  // digital silence
      std::fill(v.begin(), v.end(), 0.0);
      break;
    case 4:  // silence on the left, music on the right: more than half the scores are 0
      std::fill(v.begin(), v.begin() + centre - RG, 0.0);
      break;
    case 5:  // silence with a few huge values
      std::fill(v.begin(), v.end(), 0.0);
      for (int64_t t : {centre - PAD + 100, centre - 700, centre + RG + 400, centre + 1000}) v[t] = 1e9;
      break;
    case 6:  // music with a few huge values
      for (int64_t t : {centre - PAD + 5, centre - 900, centre + 300, centre + PAD - 50}) v[t] = -3e7;
      break;
    case 7:  // very quiet music with a constant offset far larger than it
      for (double& x : v) x = 1e-30 * x + 1e-27;
      break;
    case 8:  // a loud signal with a large constant offset
      for (double& x : v) x = 1e20 * (x + 4.0);
      break;
    default:
      break;
  }
  return v;
}

TEST(GapTest, HardMedianWindowsAreFoundExactly) {
  for (int which = 0; which <= 8; ++which)
    for (int X : {29, 44}) {
      const std::vector<double> v = hardCase(which);
      const std::vector<double> plain = oracle::restoreGap(v, centre, X, C, PAD, RG, true);
      const auto full = gapRestorationProbe::restore(v, centre, X, bestKernels(), true);
      EXPECT_EQ(full.est, plain) << "case " << which << " X " << X;
      for (const restorationKernels* kernels : kernelSets())
        for (const correlationLoops* loops : correlationLoopSets()) {
          const auto fast = gapRestorationProbe::restore(v, centre, X, *kernels, false, *loops);
          EXPECT_EQ(fast.est, plain) << "case " << which << " X " << X;
          EXPECT_EQ(fast.violations, 0) << "case " << which << " X " << X;
        }
    }
}

// The rough ranking must actually decide where it can: on the tie cases,
// partial silence and music with huge values, not fall back to scoring
// everything.
TEST(GapTest, RoughScoresDecideTiesAndHugeValues) {
  for (int which : {0, 1, 4, 6}) {
    const auto fast = gapRestorationProbe::restore(hardCase(which), centre, 29, bestKernels(), false);
    EXPECT_TRUE(fast.rough) << which;
    EXPECT_LT(fast.uncertain, 2 * (PAD - RG - (2 * C + 58) + 1) / 4) << which;
  }
}

// The rough scores' bounds on material that strains them: loud music, the
// same 2^-60 times quieter, one side 2^-60 times quieter than the other, a
// single impulse in silence, and near ties. Every window's exact score lies
// within its bounds, the result is the oracle's, and the bounds still decide
// almost every window (except around the impulse, where most windows score
// exactly 0 and are left open without costing anything).
TEST(GapTest, RoughScoreBoundsHoldOnHardSignals) {
  struct boundCase {
    const char* name;
    std::vector<double> v;
    bool decides = true;
  };
  std::vector<boundCase> cases = {{"loud", mid(50)},
                                  {"quiet", mid(51)},
                                  {"one side quiet", mid(52)},
                                  {"impulse", std::vector<double>(4000, 0.0), false},
                                  {"near ties", hardCase(1)}};
  for (double& x : cases[0].v) x *= 0x1p40;
  for (double& x : cases[1].v) x *= 0x1p-60;
  for (size_t t = centre; t < cases[2].v.size(); ++t) cases[2].v[t] *= 0x1p-60;
  cases[3].v[centre - 700] = 0.5;
  const int64_t total = 2 * (PAD - RG - (2 * C + 58) + 1);
  for (const boundCase& c : cases) {
    const std::vector<double> plain = oracle::restoreGap(c.v, centre, 29, C, PAD, RG, true);
    for (const correlationLoops* loops : correlationLoopSets()) {
      const auto fast = gapRestorationProbe::restore(c.v, centre, 29, bestKernels(), false, *loops);
      EXPECT_TRUE(fast.rough) << c.name;
      EXPECT_EQ(fast.violations, 0) << c.name;
      EXPECT_EQ(fast.est, plain) << c.name;
      if (c.decides) {
        EXPECT_LT(fast.uncertain, total / 20) << c.name;
      }
    }
  }
}

// Burst repair's sizes at other rates: shorter windows (transforms of 256),
// and longer ones over several segments per side (transforms of 2048).
TEST(GapTest, OtherRatesMatchThePlainTranscription) {
  struct rateCase {
    int rate, X, C, PAD, RG;
  };
  for (const rateCase& r : {rateCase{22050, 14, 44, 735, 46}, rateCase{96000, 64, 128, 3200, 200},
                            rateCase{192000, 192, 128, 6400, 400}}) {
    const std::vector<float> music = test::musicLike(4 * r.PAD, r.rate, 70);
    const std::vector<double> v(music.begin(), music.end());
    const int64_t c = r.PAD + 37;
    EXPECT_EQ(restoreGap(v, c, r.X, r.C, r.PAD, r.RG, true), oracle::restoreGap(v, c, r.X, r.C, r.PAD, r.RG, true))
        << r.rate;
  }
}

// A few hundred gaps of music-like material at random places and sizes:
// the result is always that of the full exact sort.
TEST(GapTest, RandomGapsMatchTheFullExactSort) {
  test::noiseSource rnd(40);
  for (uint64_t seed = 41; seed < 44; ++seed) {
    const std::vector<float> music = test::musicLike(44100, 44100, seed);
    const std::vector<double> v(music.begin(), music.end());
    for (int k = 0; k < 80; ++k) {
      const int X = static_cast<int>(24 + rnd.below(25));
      const int64_t c = PAD + rnd.below(static_cast<int64_t>(v.size()) - 2 * PAD - 1);
      const auto full = gapRestorationProbe::restore(v, c, X, bestKernels(), true);
      const auto fast = gapRestorationProbe::restore(v, c, X, bestKernels(), false);
      ASSERT_EQ(fast.est, full.est) << "seed " << seed << " centre " << c << " X " << X;
      ASSERT_EQ(fast.violations, 0) << "seed " << seed << " centre " << c << " X " << X;
    }
  }
}

}  // namespace
}  // namespace kavrimot
