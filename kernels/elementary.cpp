#include "kernels/elementary.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "kernels/elementary_tables.h"

namespace kavrimot {
namespace {

using namespace mathTables;


constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// e^r − 1 for |r| ≤ ln 2 / 256: the Taylor polynomial to r^5 (the next term
// is below 2^−60 of the result).
inline double expMinusOne(double r) {
  return r + r * r * (0.5 + r * (0x1.5555555555555p-3 + r * (0x1.5555555555555p-5 + r * 0x1.1111111111111p-7)));
}

// 2^n for −1022 ≤ n ≤ 1023.
inline double powerOf2(int64_t n) { return std::bit_cast<double>(static_cast<uint64_t>(n + 1023) << 52); }

// 2^(k/128)·(1 + p) = (hi + lo)·2^e, unrounded: the table's double-length
// entry keeps the error of the sum far below a final rounding.
inline void expParts(int64_t k, double p, double& hi, double& lo, int64_t& e) {
  const pair& t = expTable[k & 127];
  hi = t.hi;
  lo = t.lo + t.hi * p;
  e = k >> 7;
}

// (hi + lo)·2^e, rounded once, except into the subnormal range, where the
// scaling rounds a second time.
inline double scaled(double hi, double lo, int64_t e) {
  const double m = hi + lo;
  if (e >= -1000 && e <= 1000) return m * powerOf2(e);
  if (e > 0) return m * powerOf2(e - 1000) * 0x1p1000;
  return m * powerOf2(e + 1000) * 0x1p-1000;
}

// The nearest integer to x·scale and that integer as a double.
inline int64_t nearestMultiple(double x, double scale, double& kd) {
  const double t = x * scale + shifter;
  kd = t - shifter;
  return static_cast<int64_t>(std::bit_cast<uint64_t>(t) - std::bit_cast<uint64_t>(shifter));
}

// e^x as (hi + lo)·2^e for x within the range of doubles: x = k·ln 2/128 + r
// with |r| ≤ ln 2/256.
inline void expSplit(double x, double& hi, double& lo, int64_t& e) {
  double kd;
  const int64_t k = nearestMultiple(x, by128Ln2, kd);
  const double r = (x - kd * ln2By128Hi) - kd * ln2By128Lo;  // the first difference is exact
  expParts(k, expMinusOne(r), hi, lo, e);
}

// Beyond these the value is 0 or ∞ whatever the rounding; just inside them
// the scaling rounds to 0, a subnormal or ∞ as the value requires.
constexpr double maxExpArgument = 709.8;
constexpr double minExpArgument = -745.2;
constexpr double maxExp10Argument = 308.3;
constexpr double minExp10Argument = -323.7;

// ln x as s + t, |t| within an ulp or so of s, accurate to about 2^−60 of
// the value, for finite x > 0. With x = 2^e·m, m in [1, 2), and F = 1 + j/128
// the nearest such point to m (j ≤ 128): ln x = e·ln 2 + ln F + ln(1 + u) for
// u = (m − F)/F, |u| ≤ 1/256.
inline void logParts(double x, double& s, double& t) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  int64_t e = -1023;
  if (bits < 0x0010000000000000) {  // subnormal: scale into the normal range
    bits = std::bit_cast<uint64_t>(x * 0x1p54);
    e -= 54;
  }
  e += static_cast<int64_t>(bits >> 52);
  const uint64_t fraction = bits & 0x000fffffffffffff;
  const int j = static_cast<int>((fraction + (uint64_t{1} << 44)) >> 45);
  const double m = std::bit_cast<double>(fraction | 0x3ff0000000000000);
  const logEntry& entry = logTable[j];
  const double F = entry.point;
  const double f = m - F;  // exact: both lie in [1, 2]
  const double u = f * entry.inverse;
  // The rounding error of u, from f − u·F computed exactly: F has 8
  // significant bits, so the products with u's halves are exact, and so are
  // the two subtractions, whose results are representable.
  const double c = u * 134217729.0;  // 2^27 + 1
  const double uHigh = c - (c - u);
  const double uLow = u - uHigh;
  const double residue = (f - uHigh * F) - uLow * F;
  const double uError = residue * entry.inverse;
  // ln(1 + u) − u to u^7 (the next term is below 2^−59 of u).
  // In pairs, for a shorter chain of dependent operations.
  const double u2 = u * u;
  const double q = u2 * ((-0.5 + u * 0x1.5555555555555p-2) +
                         u2 * ((-0.25 + u * 0x1.999999999999ap-3) + u2 * (-0x1.5555555555555p-3 + u * 0x1.2492492492492p-3)));
  const double ed = std::bit_cast<double>(std::bit_cast<uint64_t>(shifter) + static_cast<uint64_t>(e)) - shifter;
  const double high = ed * ln2Hi + entry.hi;  // exact: a multiple of 2^−42 below 2^10
  const double low = ed * ln2Lo + entry.lo;
  // high + u exactly as s + (high − s) + u, since |high| ≥ |u| or high = 0.
  s = high + u;
  t = ((high - s) + u) + (low + (uError + q));
}

// a + b = s + the returned error, exactly.
inline double twoSumError(double a, double b, double s) {
  const double bb = s - a;
  return (a - (s - bb)) + (b - bb);
}

// x = k·π/2 + hi + lo with |hi + lo| ≤ π/4 and a little, for |x| < 2^20;
// returns k. π/2 is taken to 152 bits: k times each of its first three parts
// is exact, the differences are carried with their rounding errors, so hi +
// lo keeps its relative accuracy even for x next to a multiple of π/2.
inline int64_t reduceByHalfPi(double x, double& hi, double& lo) {
  double kd;
  const int64_t k = nearestMultiple(x, twoByPi, kd);
  const double a = x - kd * halfPi[0];  // exact
  const double b = kd * halfPi[1];
  const double c = kd * halfPi[2];
  const double s1 = a - b;
  const double e1 = twoSumError(a, -b, s1);
  const double s2 = s1 - c;
  const double e2 = twoSumError(s1, -c, s2);
  const double rest = (e1 + e2) - kd * halfPi[3];
  hi = s2 + rest;
  lo = twoSumError(s2, rest, hi);
  return k;
}

// sin (cosine = false) or cos of a + l for 0 ≤ a ≤ π/4 and a little, |l| ≤
// ulp(a). With c = j/64 the nearest table point and d = a − c + l, |d| ≤
// 1/128: sin(c + d) = sin c + d + (sin d − d) + (cos c − 1)·sin d + sin c·(cos d
// − 1), where sin c + d is summed exactly, and cos(c + d) = cos c + cos c·(cos
// d − 1) − sin c·sin d; what is left after the leading terms is small enough
// that its rounding stays far below the final one.
inline double quarterKernel(double a, double l, bool cosine) {
  const int j = static_cast<int>(a * 64.0 + 0.5);
  const sinCosEntry& t = sinCosTable[j];
  const double d = a - j * 0x1p-6;  // exact: a and c are close
  const double z = d * d;
  const double dCubic = d * z * (-0x1.5555555555555p-3 + z * (0x1.1111111111111p-7 + z * -0x1.a01a01a01a01ap-13));
  const double sinD = d + (l + dCubic);  // sin d, to its last bit
  const double cosDMinusOne = -(d * l) + z * (-0.5 + z * (0x1.5555555555555p-5 + z * -0x1.6c16c16c16c17p-10));
  if (cosine) return t.cosHi + ((t.cosLo + t.cosHi * cosDMinusOne) - t.sinHi * sinD);
  const double s = t.sinHi + d;
  const double error = twoSumError(t.sinHi, d, s);
  return s + (error + (t.sinLo + ((l + dCubic) + (t.cosMinusOne * sinD + t.sinHi * cosDMinusOne))));
}

// sin or cos of h + l, |h| ≤ π/4 and a little.
inline double sinKernel(double h, double l) {
  return h < 0 ? -quarterKernel(-h, -l, false) : quarterKernel(h, l, false);
}
inline double cosKernel(double h, double l) { return h < 0 ? quarterKernel(-h, -l, true) : quarterKernel(h, l, true); }

constexpr double quarterPi = 0x1.921fb54442d18p-1;
constexpr double largestTurn = 0x1p20;

// Whether x is not a positive normal double.
inline bool outsideNormal(double x) {
  return std::bit_cast<uint64_t>(x) - 0x0010000000000000 >= 0x7fe0000000000000;
}

// The logarithms of x ≤ 0, +∞ and NaN; for subnormals, nothing (0 = go on).
inline bool logSpecial(double x, double& result) {
  if (x != x) {
    result = x + x;
  } else if (x == 0.0) {
    result = -infinity;
  } else if (x < 0.0) {
    result = notANumber;
  } else if (x == infinity) {
    result = infinity;
  } else {
    return false;
  }
  return true;
}

}  // namespace

double expOf(double x) {
  if (!(x >= minExpArgument)) return x != x ? x + x : 0.0;
  if (x > maxExpArgument) return infinity;
  double hi, lo;
  int64_t e;
  expSplit(x, hi, lo, e);
  return scaled(hi, lo, e);
}

double exp10Of(double y) {
  if (!(y >= minExp10Argument)) return y != y ? y + y : 0.0;
  if (y > maxExp10Argument) return infinity;
  double kd;
  const int64_t k = nearestMultiple(y, by128Log10Of2, kd);
  const double r = (y - kd * log10Of2By128Hi) - kd * log10Of2By128Lo;
  double hi, lo;
  int64_t e;
  expParts(k, expMinusOne(r * ln10), hi, lo, e);
  return scaled(hi, lo, e);
}

double logOf(double x) {
  double result;
  if (outsideNormal(x) && logSpecial(x, result)) return result;
  double s, t;
  logParts(x, s, t);
  return s + t;
}

double log10Of(double x) {
  double result;
  if (outsideNormal(x) && logSpecial(x, result)) return result;
  double s, t;
  logParts(x, s, t);
  // (s + t)/ln 10 with s split in halves whose products with the 26-bit
  // leading part of 1/ln 10 are exact.
  const double c = s * 134217729.0;
  const double sHigh = c - (c - s);
  const double sLow = s - sHigh;
  return sHigh * invLn10Hi + (sLow * invLn10Hi + (s * invLn10Lo + t * (invLn10Hi + invLn10Lo)));
}

double tanhOf(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const uint64_t magnitude = bits & magnitudeMask;
  const double a = std::bit_cast<double>(magnitude);
  double y;
  if (magnitude < 0x4000000000000000) {
    // |x| < 2: the polynomial about 0 below 2^−6 (exact for the tiniest x,
    // subnormals too, as the linear term stands alone), else that of its
    // sixteenth of a binade. No branch between them: music crosses 2^−6 at
    // random.
    const uint64_t piece = (magnitude >> 48) - 0x3f8f;
    const tanhEntry& entry = tanhTable[magnitude < 0x3f90000000000000 ? 0 : piece];
    const double d = a - entry.centre;  // exact: both lie in the same binade
    // Estrin's scheme: pairs, then pairs of pairs, for a short chain of
    // dependent operations.
    const double* c = entry.a;
    const double d2 = d * d;
    const double d4 = d2 * d2;
    const double q = ((c[1] + c[2] * d) + d2 * (c[3] + c[4] * d)) + d4 * ((c[5] + c[6] * d) + d2 * (c[7] + c[8] * d));
    y = entry.hi + (entry.lo + (c[0] * d + d2 * q));
  } else if (magnitude < 0x4036000000000000) {  // |x| < 22: 1 − v, v = 2E/(1 + E), E = e^−2|x|
    // E and 1 + E as unrounded sums, so that v's error is q's rounding
    // alone: below 1/25 ulp of the result, as v < 0.04.
    double hi, lo;
    int64_t e;
    expSplit(-2.0 * a, hi, lo, e);
    const double scale = powerOf2(e);
    const double sum = hi + lo;
    const double eHigh = sum * scale;
    const double eLow = ((hi - sum) + lo) * scale;  // exact: |hi| ≥ |lo|
    const double d = 1.0 + eHigh;
    const double dLow = (eHigh - (d - 1.0)) + eLow;  // 1 + E = d + dLow
    const double q = (eHigh + eHigh) / d;
    // v = q + (2·eLow − q·dLow)/(d + dLow); dividing by d ≤ 1.02 would change
    // the small correction by too little to matter.
    const double one = 1.0 - q;
    y = one + (((1.0 - one) - q) - ((eLow + eLow) - q * dLow));  // 1 − q exactly as one + (1 − one − q)
  } else if (magnitude <= 0x7ff0000000000000) {  // up to ∞: tanh x rounds to 1
    y = 1.0;
  } else {
    return x + x;  // NaN
  }
  return std::bit_cast<double>(std::bit_cast<uint64_t>(y) | (bits & signMask));
}

double sinOf(double x) {
  const double a = std::bit_cast<double>(std::bit_cast<uint64_t>(x) & magnitudeMask);
  if (a < 0x1p-27) return x;  // sin x rounds to x (±0 and subnormals too)
  if (a <= quarterPi) return sinKernel(x, 0.0);
  if (!(a < largestTurn)) return notANumber;  // NaN, ±∞, and beyond the reduction's range
  double hi, lo;
  switch (reduceByHalfPi(x, hi, lo) & 3) {
    case 0: return sinKernel(hi, lo);
    case 1: return cosKernel(hi, lo);
    case 2: return -sinKernel(hi, lo);
    default: return -cosKernel(hi, lo);
  }
}

double cosOf(double x) {
  const double a = std::bit_cast<double>(std::bit_cast<uint64_t>(x) & magnitudeMask);
  if (a < 0x1p-27) return 1.0;  // cos x rounds to 1
  if (a <= quarterPi) return cosKernel(a, 0.0);
  if (!(a < largestTurn)) return notANumber;
  double hi, lo;
  switch (reduceByHalfPi(x, hi, lo) & 3) {
    case 0: return cosKernel(hi, lo);
    case 1: return -sinKernel(hi, lo);
    case 2: return -cosKernel(hi, lo);
    default: return sinKernel(hi, lo);
  }
}

}  // namespace kavrimot
