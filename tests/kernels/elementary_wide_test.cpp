// The array forms of the elementary functions against the scalar routines,
// bit for bit, lane by lane: at the edges of every polynomial piece, where
// the four-wide code hands lanes back to the scalar routine, outside the
// finite domain, and over random arguments in every lane position.
#include "kernels/elementary_wide.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/elementary.h"

namespace kavrimot {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// x, its neighbours a few ulps either way, and their negatives.
void addAround(std::vector<double>& args, double x) {
  double below = x, above = x;
  args.push_back(x);
  for (int i = 0; i < 3; ++i) {
    below = std::nextafter(below, -inf);
    above = std::nextafter(above, inf);
    args.push_back(below);
    args.push_back(above);
  }
  const size_t end = args.size();
  for (size_t i = end - 7; i < end; ++i) args.push_back(-args[i]);
}

std::vector<double> hardTanhArguments() {
  std::vector<double> args;
  // The pieces meet at every sixteenth of a binade from 2^−6 to 2; the
  // four-wide code stops at 2, and the scalar routine changes method at 22.
  for (int e = -6; e <= 0; ++e)
    for (int m = 0; m < 16; ++m) addAround(args, std::ldexp(1.0 + m / 16.0, e));
  for (double x : {2.0, 22.0, 0x1p-27, 0x1p-1022, 0x1p-1074, 1e-300, 0.5, 1.0, 1.3, 1.95, 3.0, 1e10, 1e308})
    addAround(args, x);
  for (double x : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max()})
    args.push_back(x);
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> near(-2.6, 2.6), wide(-30.0, 30.0), exponent(-40.0, 1.0);
  for (int i = 0; i < 4000; ++i) {
    args.push_back(near(random));
    args.push_back(wide(random));
    args.push_back((i % 2 ? 1 : -1) * std::exp2(exponent(random)));
  }
  return args;
}

// The array form against the scalar one, with every argument in every lane
// position (the shifted starts), lengths that leave a partial group of
// four, and the result written over the arguments.
template <class Wide, class Scalar>
void expectSameBits(const std::vector<double>& args, Wide wide, Scalar scalar) {
  for (size_t shift = 0; shift < 4; ++shift) {
    const std::vector<double> x(args.begin() + static_cast<std::ptrdiff_t>(shift), args.end());
    std::vector<double> y(x.size());
    wide(x.data(), y.data(), static_cast<int64_t>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
      const double expected = scalar(x[i]);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(y[i])) << std::hexfloat << x[i];
      } else {
        EXPECT_EQ(std::bit_cast<uint64_t>(y[i]), std::bit_cast<uint64_t>(expected)) << std::hexfloat << x[i];
      }
    }
  }
  std::vector<double> inPlace = args;
  wide(inPlace.data(), inPlace.data(), static_cast<int64_t>(inPlace.size()));
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::isnan(args[i])) continue;
    EXPECT_EQ(std::bit_cast<uint64_t>(inPlace[i]), std::bit_cast<uint64_t>(scalar(args[i])));
  }
}

TEST(elementaryWide, tanhMatchesTheScalarRoutineBitForBit) {
  expectSameBits(hardTanhArguments(), tanhOfEach, tanhOf);
}

std::vector<double> hardLogArguments() {
  std::vector<double> args;
  // Every table point F = 1 + j/128 and the midpoints between them, where the
  // table entry changes, in several binades; the compressor's envelopes lie
  // between 1e-12 and a few.
  for (int j = 0; j <= 128; ++j)
    for (int e : {-40, -4, -1, 0, 1, 10}) {
      addAround(args, std::ldexp(1.0 + j / 128.0, e));
      addAround(args, std::ldexp(1.0 + (j + 0.5) / 128.0, e));
    }
  for (double x : {1e-12, 0.089, 0.1, 1.0, 10.0, 1e22, 0x1p-1022, 0x1p-1074, 0x1.8p-1060, 1e308})
    addAround(args, x);
  for (double x : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max()})
    args.push_back(x);
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> exponent(-45.0, 5.0);
  for (int i = 0; i < 12000; ++i) args.push_back(std::exp2(exponent(random)));
  return args;
}

std::vector<double> hardExp10Arguments() {
  std::vector<double> args;
  // Where the nearest multiple of log10(2)/128 changes, the four-wide
  // limit of ±300 and the scalar routine's own ends.
  for (int k = -400; k <= 400; ++k) addAround(args, (k + 0.5) * 0x1.34413509f79ffp-9);
  for (double y : {0.0, 1.0, 2.0, 22.0, 0.0125, 300.0, 301.0, 307.0, 308.25, 308.3, 309.0, 320.0, 323.5, 323.7,
                   324.0, 1e6})
    addAround(args, y);
  for (double y : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) args.push_back(y);
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> gain(-14.0, 0.0), any(-330.0, 330.0);
  for (int i = 0; i < 6000; ++i) {
    args.push_back(gain(random));  // the compressor's: 10^(−reduction/20)
    args.push_back(any(random));
  }
  return args;
}

TEST(elementaryWide, log10MatchesTheScalarRoutineBitForBit) {
  expectSameBits(hardLogArguments(), log10OfEach, log10Of);
}

TEST(elementaryWide, exp10MatchesTheScalarRoutineBitForBit) {
  expectSameBits(hardExp10Arguments(), exp10OfEach, exp10Of);
}

}  // namespace
}  // namespace kavrimot
