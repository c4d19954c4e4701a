#include "dsp/gap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/oracle/restoration_oracle.h"
#include "dsp/restoration_kernels.h"
#include "dsp/workers.h"
#include "dsp/restoration_signal.h"

namespace kavrimot {
namespace {

// The sizes burst repair uses at 44.1 kHz: C = 88, PAD = 1470, RG = 92.
constexpr int C = 88, PAD = 1470, RG = 92;
constexpr int64_t centre = 2000;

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

// Both kernel widths against the scalar loops they stand for, bit for bit.
TEST(GapTest, KernelsOfBothWidthsMatchScalarLoops) {
  test::noiseSource rnd(25);
  const int64_t G = 58, stride = 64, ctx = 2 * C;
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

}  // namespace
}  // namespace kavrimot
