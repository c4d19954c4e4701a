#include "kernels/correlation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kernels/elementary.h"
#include "support/signals.h"

namespace kavrimot {
namespace {

// Segments and kernels that stress the error bound: plain noise, a loud
// stretch next to one quieter by 2^-60, a single impulse, a kernel of huge
// coefficients, and an exact period.
enum class signalKind { noise, loudAndQuiet, impulse, period };

struct correlationCase {
  std::string name;
  int bits;
  int64_t taps;  // the kernel's length
  signalKind kind;
  double kernelScale;
};

std::vector<double> segment(signalKind kind, int64_t n, uint64_t seed) {
  test::noiseSource rnd(seed);
  std::vector<double> x(n, 0.0);
  switch (kind) {
    case signalKind::noise:
      for (double& v : x) v = rnd.between(-1, 1);
      break;
    case signalKind::loudAndQuiet:
      for (int64_t i = 0; i < n; ++i) x[i] = rnd.between(-1, 1) * (i < n / 3 ? 1.0 : 0x1p-60);
      break;
    case signalKind::impulse:
      x[n / 3] = 0.75;
      break;
    case signalKind::period:
      for (int64_t i = 0; i < n; ++i) x[i] = std::sin(2 * std::numbers::pi * static_cast<double>(i % 16) / 16.0);
      break;
  }
  return x;
}

// Its norm, sum of magnitudes, rounded up a little.
double normOf(const std::vector<double>& x) {
  long double s = 0;
  for (double v : x) s += static_cast<long double>(v) * v;
  return static_cast<double>(std::sqrt(s)) * (1 + 1e-12);
}

double sumOf(const std::vector<double>& x) {
  long double s = 0;
  for (double v : x) s += std::fabs(v);
  return static_cast<double>(s) * (1 + 1e-12);
}

// The cyclic correlations by transform against their definition summed in
// long double, for both segments of a pair and both parts of the kernel and
// with every set of loops: the error's norm over all starts stays within
// correlationError, and that bound is not vacuous.
TEST(CorrelationTest, CorrelationsStayWithinTheirBound) {
  const std::vector<correlationCase> cases = {
      {"noise 256", 8, 100, signalKind::noise, 1.0},
      {"noise 512", 9, 234, signalKind::noise, 1.0},
      {"noise 1024", 10, 300, signalKind::noise, 1.0},
      {"noise 2048", 11, 640, signalKind::noise, 1.0},
      {"loud and quiet", 9, 234, signalKind::loudAndQuiet, 1.0},
      {"impulse", 9, 234, signalKind::impulse, 1.0},
      {"huge kernel", 10, 200, signalKind::noise, 0x1p39},
      {"period", 11, 500, signalKind::period, 3.0},
  };
  uint64_t seed = 60;
  const std::vector<const correlationLoops*> sets = correlationLoopSets();
  for (size_t set = 0; set < sets.size(); ++set) {
    const correlationLoops* loops = sets[set];
    for (const correlationCase& c : cases) {
      SCOPED_TRACE(c.name + ", loop set " + std::to_string(set));
      const int64_t n = int64_t{1} << c.bits;
      const std::vector<double> a = segment(c.kind, n, seed++), b = segment(signalKind::noise, n, seed++);
      test::noiseSource rnd(seed++);
      std::vector<double> kr(n, 0.0), ki(n, 0.0);
      for (int64_t j = 0; j < c.taps; ++j) {
        kr[j] = rnd.between(-1, 1) * c.kernelScale;
        ki[j] = rnd.between(-1, 1) * c.kernelScale;
      }
      std::vector<double> spectra(4 * n), kRe(n), kIm(n), zRe(n), zIm(n);
      segmentSpectra(*loops, a.data(), b.data(), c.bits, spectra.data());
      loops->transform(kr.data(), ki.data(), kRe.data(), kIm.data(), c.bits);
      std::vector<double> both(2 * n);
      for (int64_t i = 0; i < n; ++i) {
        both[i] = kr[i];
        both[n + i] = ki[i];
      }
      const double kernelNorm = normOf(both), kernelSum = sumOf(both);
      std::vector<double> pair(2 * n);
      for (int64_t i = 0; i < n; ++i) {
        pair[i] = a[i];
        pair[n + i] = b[i];
      }
      const double pairNorm = normOf(pair);
      for (int side = 0; side < 2; ++side) {
        const std::vector<double>& x = side == 0 ? a : b;
        loops->correlate(&spectra[2 * side * n], &spectra[(2 * side + 1) * n], kRe.data(), kIm.data(), zRe.data(),
                         zIm.data(), c.bits);
        long double error = 0, size = 0;
        for (int64_t t = 0; t < n; ++t) {
          long double re = 0, im = 0;
          for (int64_t j = 0; j < c.taps; ++j) {
            re += static_cast<long double>(x[(t + j) % n]) * kr[j];
            im += static_cast<long double>(x[(t + j) % n]) * ki[j];
          }
          error += (zRe[t] - re) * (zRe[t] - re) + (zIm[t] - im) * (zIm[t] - im);
          size += re * re + im * im;
        }
        const double bound = correlationError(c.bits, pairNorm, normOf(x), sumOf(x), kernelNorm, kernelSum);
        EXPECT_LE(static_cast<double>(std::sqrt(error)), bound) << "side " << side;
        // Not vacuous: within a millionth of the inputs' sizes.
        EXPECT_LT(bound, 1e-6 * (pairNorm * kernelSum + 1e-300)) << "side " << side;
        if (size > 0) {
          EXPECT_GT(static_cast<double>(std::sqrt(size)), 1e3 * bound) << "side " << side;
        }
      }
    }
  }
}

// The radix-2 transform written out plainly, butterfly by butterfly: the
// bit reversal, then every stage of half-length h with twiddle e^(-2 pi i j
// / 2h) from sinOf and cosOf (1 and -i, exactly, for the first two stages).
// With product, the input is conj(x) k, formed as the loops form it.
void plainTransform(const std::vector<double>& xr, const std::vector<double>& xi, const std::vector<double>* kr,
                    const std::vector<double>* ki, int bits, std::vector<double>& yr, std::vector<double>& yi) {
  const int64_t n = int64_t{1} << bits;
  yr.assign(n, 0.0);
  yi.assign(n, 0.0);
  for (int64_t i = 0; i < n; ++i) {
    int64_t r = 0;
    for (int bit = 0; bit < bits; ++bit) r |= ((i >> bit) & 1) << (bits - 1 - bit);
    double re = xr[i], im = xi[i];
    if (kr) {
      const double br = (*kr)[i], bi = (*ki)[i];
      const double wr = re * br + im * bi, wi = re * bi - im * br;
      re = wr;
      im = wi;
    }
    yr[r] = re;
    yi[r] = im;
  }
  for (int64_t h = 1; h < n; h *= 2)
    for (int64_t b = 0; b < n; b += 2 * h)
      for (int64_t j = 0; j < h; ++j) {
        double &lr = yr[b + j], &li = yi[b + j], &hr = yr[b + j + h], &hi = yi[b + j + h];
        double vr = hr, vi = hi;
        if (h == 2 && j == 1) {
          vr = hi;
          vi = -hr;
        } else if (h >= 4) {
          const double angle = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(2 * h);
          const double wr = cosOf(angle), wi = -sinOf(angle);
          vr = wr * hr - wi * hi;
          vi = wr * hi + wi * hr;
        }
        hr = lr - vr;
        hi = li - vi;
        lr = lr + vr;
        li = li + vi;
      }
}

// The loops without fused multiply-add compute each value by exactly the
// operations of the plain transform, whatever their grouping into passes,
// at every length; the fused set is held to the bound above instead.
TEST(CorrelationTest, LoopsRoundLikeThePlainTransform) {
  for (const correlationLoops* loops : correlationLoopSets()) {
    if (loops->fused) continue;
    for (int bits = correlationMinBits; bits <= correlationMaxBits; ++bits) {
      SCOPED_TRACE("bits " + std::to_string(bits));
      const int64_t n = int64_t{1} << bits;
      test::noiseSource rnd(static_cast<uint64_t>(bits));
      std::vector<double> xr(n), xi(n), kr(n), ki(n);
      for (int64_t i = 0; i < n; ++i) {
        xr[i] = rnd.between(-1, 1);
        xi[i] = rnd.between(-1, 1);
        kr[i] = rnd.between(-3, 3);
        ki[i] = rnd.between(-3, 3);
      }
      std::vector<double> yr(n), yi(n), wr, wi;
      loops->transform(xr.data(), xi.data(), yr.data(), yi.data(), bits);
      plainTransform(xr, xi, nullptr, nullptr, bits, wr, wi);
      EXPECT_EQ(yr, wr);
      EXPECT_EQ(yi, wi);
      loops->correlate(xr.data(), xi.data(), kr.data(), ki.data(), yr.data(), yi.data(), bits);
      plainTransform(xr, xi, &kr, &ki, bits, wr, wi);
      EXPECT_EQ(yr, wr);
      EXPECT_EQ(yi, wi);
    }
  }
}

// The cheapest length for a kernel and a number of starts, and none for a
// kernel too long for every length.
TEST(CorrelationTest, ChoosesALengthThatFitsTheKernel) {
  EXPECT_EQ(correlationBits(234, 1145), 9);  // burst repair at 44.1 kHz: 5 segments of 279 starts
  EXPECT_EQ(correlationBits(100, 20), 8);
  const int bits = correlationBits(640, 5000);
  EXPECT_GE(int64_t{1} << bits, 2 * 640);
  EXPECT_EQ(correlationBits(1500, 1000), 0);
}

}  // namespace
}  // namespace kavrimot
