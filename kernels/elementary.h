// Elementary functions of the chain's own, in double precision: e^x, 10^y,
// ln x, log10 x, tanh x, sin x and cos x.
//
// The chain must give the same master whichever C library a build links:
// glibc and the Windows runtime need not round their functions alike, and the
// latter's are slow. These use nothing but IEEE double +, −, ×, ÷, integer
// conversions and bit operations (no fused multiply-add, no x87, no library
// calls) on tables written out as hexadecimal constants, so every build gets
// the same bits for the same argument.
//
// Accuracy: within 1 ulp of the exact value for every argument; the tests
// measure at most 0.52 ulp (exp, 10^y, ln, log10, sin, cos) and 0.55 ulp
// (tanh), 0.76 ulp where e^x or 10^y is subnormal. Exact where the value is:
// e^0 = 1, 10^n for integers |n| ≤ 22, ln 1 = log10 1 = 0, log10 10^n = n for
// the exactly representable powers.
//
// Arguments outside the finite domain:
//   expOf, exp10Of  NaN → NaN; −∞ and arguments whose value lies below half
//                   the smallest subnormal → +0; +∞ and arguments whose value
//                   exceeds the largest double → +∞; results in the subnormal
//                   range are rounded twice (within 1 ulp of the subnormal
//                   grid); ±0 → 1.
//   logOf, log10Of  NaN → NaN; negative numbers and −∞ → NaN; ±0 → −∞;
//                   +∞ → +∞; subnormal arguments as accurate as normal ones.
//   tanhOf          NaN → NaN; ±∞ → ±1; odd: tanhOf(−x) = −tanhOf(x), so
//                   −0 → −0; |x| < 2^−27 (subnormals too) → x; |x| ≥ 22 → ±1.
//   sinOf, cosOf    accurate for |x| < 2^20 (about 166 000 turns; the
//                   chain's angles stay below 40), next to multiples of π/2
//                   too; |x| ≥ 2^20, ±∞ and NaN → NaN. sinOf is odd
//                   (−0 → −0), cosOf even.
#pragma once

namespace kavrimot {

double expOf(double x);    // e^x
double exp10Of(double y);  // 10^y
double logOf(double x);    // natural logarithm
double log10Of(double x);  // logarithm to base 10
double tanhOf(double x);   // hyperbolic tangent
double sinOf(double x);    // sine, x in radians
double cosOf(double x);    // cosine, x in radians

}  // namespace kavrimot
