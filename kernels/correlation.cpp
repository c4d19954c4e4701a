#include "kernels/correlation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "kernels/elementary.h"
#include "kernels/error_bounds.h"
#include "kernels/lanes.h"
#include "runtime/processor.h"


namespace kavrimot {

namespace {

constexpr int minBits = correlationMinBits, maxBits = correlationMaxBits;
constexpr int64_t maxLength = int64_t{1} << maxBits;


// Forward radix-2 transforms of every length 2^bits from 2^minBits to
// 2^maxBits: the twiddle e^(-2 pi i j / 2h) of the stage of half-length h at
// index h + j (h from 4 on: the first two stages need none), and the
// reversal (over bits bits) of 0 … n/8 - 1. Built during program
// initialisation and only read afterwards.
struct transformTables {
  double cosine[maxBits - minBits + 1][maxLength];
  double sine[maxBits - minBits + 1][maxLength];
  uint16_t reversed[maxBits - minBits + 1][maxLength / 8];
};

const transformTables& makeTables() {
  static transformTables t{};
  for (int bits = minBits; bits <= maxBits; ++bits) {
    const int64_t n = int64_t{1} << bits;
    for (int64_t h = 4; h < n; h *= 2)
      for (int64_t j = 0; j < h; ++j) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(2 * h);
        t.cosine[bits - minBits][h + j] = cosOf(angle);
        t.sine[bits - minBits][h + j] = -sinOf(angle);
      }
    for (int64_t i = 0; i < n / 8; ++i) {
      int64_t r = 0;
      for (int bit = 0; bit < bits; ++bit) r |= ((i >> bit) & 1) << (bits - 1 - bit);
      t.reversed[bits - minBits][i] = static_cast<uint16_t>(r);
    }
  }
  return t;
}

const transformTables& tables = makeTables();

// Value m of lane k of the vectors goes to y[o + m], o the reversal of k over
// bits bits (0, n/2, n/4, 3n/4): the lanes hold consecutive r from a
// multiple of the width, which differ only in their lowest bits, so the
// reversals of r + k are that of r plus those of k.
template <int64_t n>
[[gnu::always_inline]] inline void storeBlocks(double* y, const doubles2& v0, const doubles2& v1, const doubles2& v2,
                                              const doubles2& v3) {
  const doubles2 f0 = KAVRIMOT_SHUFFLE2(v0, v1, 0, 2), f1 = KAVRIMOT_SHUFFLE2(v0, v1, 1, 3);
  const doubles2 s0 = KAVRIMOT_SHUFFLE2(v2, v3, 0, 2), s1 = KAVRIMOT_SHUFFLE2(v2, v3, 1, 3);
  std::memcpy(y, &f0, sizeof(doubles2));
  std::memcpy(y + 2, &s0, sizeof(doubles2));
  std::memcpy(y + n / 2, &f1, sizeof(doubles2));
  std::memcpy(y + n / 2 + 2, &s1, sizeof(doubles2));
}

template <int64_t n>
[[gnu::always_inline]] inline void storeBlocks(double* y, const doubles4& v0, const doubles4& v1, const doubles4& v2,
                                              const doubles4& v3) {
  const doubles4 t0 = KAVRIMOT_SHUFFLE4(v0, v1, 0, 4, 2, 6), t1 = KAVRIMOT_SHUFFLE4(v0, v1, 1, 5, 3, 7);
  const doubles4 t2 = KAVRIMOT_SHUFFLE4(v2, v3, 0, 4, 2, 6), t3 = KAVRIMOT_SHUFFLE4(v2, v3, 1, 5, 3, 7);
  const doubles4 lane0 = KAVRIMOT_SHUFFLE4(t0, t2, 0, 1, 4, 5);
  const doubles4 lane1 = KAVRIMOT_SHUFFLE4(t1, t3, 0, 1, 4, 5);
  const doubles4 lane2 = KAVRIMOT_SHUFFLE4(t0, t2, 2, 3, 6, 7);
  const doubles4 lane3 = KAVRIMOT_SHUFFLE4(t1, t3, 2, 3, 6, 7);
  std::memcpy(y, &lane0, sizeof(doubles4));
  std::memcpy(y + n / 2, &lane1, sizeof(doubles4));
  std::memcpy(y + n / 4, &lane2, sizeof(doubles4));
  std::memcpy(y + 3 * n / 4, &lane3, sizeof(doubles4));
}

// One vector of the first pass's input at offset i: x itself, or with a
// product the value conj(x) k (k in kr, ki), computed as the pass reads it.
template <class V, bool product>
[[gnu::always_inline]] inline void input(const double* xr, const double* xi, const double* kr, const double* ki,
                                         int64_t i, V& re, V& im) {
  std::memcpy(&re, xr + i, sizeof(V));
  std::memcpy(&im, xi + i, sizeof(V));
  if constexpr (product) {
    V br, bi;
    std::memcpy(&br, kr + i, sizeof(V));
    std::memcpy(&bi, ki + i, sizeof(V));
    const V wr = re * br + im * bi, wi = re * bi - im * br;
    re = wr;
    im = wi;
  }
}

// Butterflies of the first pass: low + high and low - high (twiddle 1);
// the same with -i high (twiddle -i, exact); and with w high for a twiddle
// w = (c, s) from the table, as in every later stage.
template <class V>
[[gnu::always_inline]] inline void sumAndDifference(V& lowR, V& lowI, V& highR, V& highI) {
  const V dr = lowR - highR, di = lowI - highI;
  lowR = lowR + highR;
  lowI = lowI + highI;
  highR = dr;
  highI = di;
}

template <class V>
[[gnu::always_inline]] inline void turnedSumAndDifference(V& lowR, V& lowI, V& highR, V& highI) {
  // -i (highR + i highI) = highI - i highR
  const V dr = lowR - highI, di = lowI + highR;
  lowR = lowR + highI;
  lowI = lowI - highR;
  highR = dr;
  highI = di;
}

// A butterfly with twiddle (wr, wi): with v = w high, high becomes low - v
// and low becomes low + v.
template <class V>
[[gnu::always_inline]] inline void rotated(V& lowR, V& lowI, V& highR, V& highI, const V& wr, const V& wi) {
  const V vr = wr * highR - wi * highI;
  const V vi = wr * highI + wi * highR;
  highR = lowR - vr;
  highI = lowI - vi;
  lowR = lowR + vr;
  lowI = lowI + vi;
}

// The bit reversal and the first three stages in one pass from the input
// into y: after the reversal, the block at q (a multiple of 8) holds x[r +
// o(m)] for m = 0 … 7, r the reversal of q and o(m) the reversal of m times
// n/8 (0, n/2, n/4, 3n/4, n/8, 5n/8, 3n/8, 7n/8), and for consecutive r
// those lie side by side in x. The first two stages' twiddles are 1 and -i;
// the third's come from the table like every later stage's.
template <class V, bool product, int bits>
[[gnu::always_inline]] inline void firstStages(const double* xr, const double* xi, const double* kr,
                                               const double* ki, double* yr, double* yi) {
  constexpr int64_t width = sizeof(V) / sizeof(double);
  constexpr int64_t n = int64_t{1} << bits, e = n / 8;
  const uint16_t* reversed = tables.reversed[bits - minBits];
  const double* c = tables.cosine[bits - minBits];
  const double* sine = tables.sine[bits - minBits];
  V c1, s1, c2, s2, c3, s3;  // the third stage's twiddles 1 … 3 (twiddle 0 is 1)
  c1 = V{} + c[5];
  s1 = V{} + sine[5];
  c2 = V{} + c[6];
  s2 = V{} + sine[6];
  c3 = V{} + c[7];
  s3 = V{} + sine[7];
  for (int64_t r = 0; r < e; r += width) {
    V r0, i0, r1, i1, r2, i2, r3, i3, r4, i4, r5, i5, r6, i6, r7, i7;
    // Half-lengths 1 (twiddle 1) and 2 (twiddles 1 and -i) on each half of
    // the block as soon as its inputs are read, so that fewer values are
    // live while the inputs' products are formed.
    input<V, product>(xr, xi, kr, ki, r, r0, i0);
    input<V, product>(xr, xi, kr, ki, r + 4 * e, r1, i1);
    sumAndDifference(r0, i0, r1, i1);
    input<V, product>(xr, xi, kr, ki, r + 2 * e, r2, i2);
    input<V, product>(xr, xi, kr, ki, r + 6 * e, r3, i3);
    sumAndDifference(r2, i2, r3, i3);
    sumAndDifference(r0, i0, r2, i2);
    turnedSumAndDifference(r1, i1, r3, i3);
    input<V, product>(xr, xi, kr, ki, r + e, r4, i4);
    input<V, product>(xr, xi, kr, ki, r + 5 * e, r5, i5);
    sumAndDifference(r4, i4, r5, i5);
    input<V, product>(xr, xi, kr, ki, r + 3 * e, r6, i6);
    input<V, product>(xr, xi, kr, ki, r + 7 * e, r7, i7);
    sumAndDifference(r6, i6, r7, i7);
    sumAndDifference(r4, i4, r6, i6);
    turnedSumAndDifference(r5, i5, r7, i7);
    // half-length 4
    sumAndDifference(r0, i0, r4, i4);
    rotated(r1, i1, r5, i5, c1, s1);
    rotated(r2, i2, r6, i6, c2, s2);
    rotated(r3, i3, r7, i7, c3, s3);
    const int64_t at = reversed[r];
    storeBlocks<n>(yr + at, r0, r1, r2, r3);
    storeBlocks<n>(yr + at + 4, r4, r5, r6, r7);
    storeBlocks<n>(yi + at, i0, i1, i2, i3);
    storeBlocks<n>(yi + at + 4, i4, i5, i6, i7);
  }
}

// One butterfly on vectors of adjacent butterflies, its twiddles read from
// the table at c and s.
template <class V>
[[gnu::always_inline]] inline void butterfly(V& lowR, V& lowI, V& highR, V& highI, const double* c, const double* s) {
  V wr, wi;
  std::memcpy(&wr, c, sizeof(V));
  std::memcpy(&wi, s, sizeof(V));
  rotated(lowR, lowI, highR, highI, wr, wi);
}

// Three stages at once in place, half-lengths h, 2h and 4h, over blocks of
// 8h: value m of a block's column j at j + m h; stage h pairs 0-1, 2-3, 4-5,
// 6-7 (twiddle j), stage 2h pairs 0-2 and 4-6 (j) and 1-3 and 5-7 (j + h),
// stage 4h pairs m with m + 4 (j + m h).
template <class V, int bits, int64_t h>
[[gnu::always_inline]] inline void threeStages(double* re, double* im) {
  constexpr int64_t width = sizeof(V) / sizeof(double);
  constexpr int64_t n = int64_t{1} << bits;
  const double* c = tables.cosine[bits - minBits];
  const double* sine = tables.sine[bits - minBits];
  for (int64_t b = 0; b < n; b += 8 * h)
    for (int64_t j = 0; j < h; j += width) {
      double* pr = re + b + j;
      double* pi = im + b + j;
      V r0, i0, r1, i1, r2, i2, r3, i3, r4, i4, r5, i5, r6, i6, r7, i7;
      std::memcpy(&r0, pr, sizeof(V));
      std::memcpy(&i0, pi, sizeof(V));
      std::memcpy(&r1, pr + h, sizeof(V));
      std::memcpy(&i1, pi + h, sizeof(V));
      std::memcpy(&r2, pr + 2 * h, sizeof(V));
      std::memcpy(&i2, pi + 2 * h, sizeof(V));
      std::memcpy(&r3, pr + 3 * h, sizeof(V));
      std::memcpy(&i3, pi + 3 * h, sizeof(V));
      std::memcpy(&r4, pr + 4 * h, sizeof(V));
      std::memcpy(&i4, pi + 4 * h, sizeof(V));
      std::memcpy(&r5, pr + 5 * h, sizeof(V));
      std::memcpy(&i5, pi + 5 * h, sizeof(V));
      std::memcpy(&r6, pr + 6 * h, sizeof(V));
      std::memcpy(&i6, pi + 6 * h, sizeof(V));
      std::memcpy(&r7, pr + 7 * h, sizeof(V));
      std::memcpy(&i7, pi + 7 * h, sizeof(V));
      const int64_t t1 = h + j, t2 = 2 * h + j, t4 = 4 * h + j;
      butterfly<V>(r0, i0, r1, i1, c + t1, sine + t1);
      butterfly<V>(r2, i2, r3, i3, c + t1, sine + t1);
      butterfly<V>(r4, i4, r5, i5, c + t1, sine + t1);
      butterfly<V>(r6, i6, r7, i7, c + t1, sine + t1);
      butterfly<V>(r0, i0, r2, i2, c + t2, sine + t2);
      butterfly<V>(r1, i1, r3, i3, c + t2 + h, sine + t2 + h);
      butterfly<V>(r4, i4, r6, i6, c + t2, sine + t2);
      butterfly<V>(r5, i5, r7, i7, c + t2 + h, sine + t2 + h);
      butterfly<V>(r0, i0, r4, i4, c + t4, sine + t4);
      butterfly<V>(r1, i1, r5, i5, c + t4 + h, sine + t4 + h);
      butterfly<V>(r2, i2, r6, i6, c + t4 + 2 * h, sine + t4 + 2 * h);
      butterfly<V>(r3, i3, r7, i7, c + t4 + 3 * h, sine + t4 + 3 * h);
      std::memcpy(pr, &r0, sizeof(V));
      std::memcpy(pi, &i0, sizeof(V));
      std::memcpy(pr + h, &r1, sizeof(V));
      std::memcpy(pi + h, &i1, sizeof(V));
      std::memcpy(pr + 2 * h, &r2, sizeof(V));
      std::memcpy(pi + 2 * h, &i2, sizeof(V));
      std::memcpy(pr + 3 * h, &r3, sizeof(V));
      std::memcpy(pi + 3 * h, &i3, sizeof(V));
      std::memcpy(pr + 4 * h, &r4, sizeof(V));
      std::memcpy(pi + 4 * h, &i4, sizeof(V));
      std::memcpy(pr + 5 * h, &r5, sizeof(V));
      std::memcpy(pi + 5 * h, &i5, sizeof(V));
      std::memcpy(pr + 6 * h, &r6, sizeof(V));
      std::memcpy(pi + 6 * h, &i6, sizeof(V));
      std::memcpy(pr + 7 * h, &r7, sizeof(V));
      std::memcpy(pi + 7 * h, &i7, sizeof(V));
    }
}

// Two stages at once in place, half-lengths h and 2h, over blocks of 4h:
// value m of a block's column j at j + m h; stage h pairs 0-1 and 2-3
// (twiddle j), stage 2h pairs 0-2 (j) and 1-3 (j + h).
template <class V, int bits, int64_t h>
[[gnu::always_inline]] inline void twoStages(double* re, double* im) {
  constexpr int64_t width = sizeof(V) / sizeof(double);
  constexpr int64_t n = int64_t{1} << bits;
  const double* c = tables.cosine[bits - minBits];
  const double* sine = tables.sine[bits - minBits];
  for (int64_t b = 0; b < n; b += 4 * h)
    for (int64_t j = 0; j < h; j += width) {
      double* pr = re + b + j;
      double* pi = im + b + j;
      V r0, i0, r1, i1, r2, i2, r3, i3;
      std::memcpy(&r0, pr, sizeof(V));
      std::memcpy(&i0, pi, sizeof(V));
      std::memcpy(&r1, pr + h, sizeof(V));
      std::memcpy(&i1, pi + h, sizeof(V));
      std::memcpy(&r2, pr + 2 * h, sizeof(V));
      std::memcpy(&i2, pi + 2 * h, sizeof(V));
      std::memcpy(&r3, pr + 3 * h, sizeof(V));
      std::memcpy(&i3, pi + 3 * h, sizeof(V));
      const int64_t t1 = h + j, t2 = 2 * h + j;
      butterfly<V>(r0, i0, r1, i1, c + t1, sine + t1);
      butterfly<V>(r2, i2, r3, i3, c + t1, sine + t1);
      butterfly<V>(r0, i0, r2, i2, c + t2, sine + t2);
      butterfly<V>(r1, i1, r3, i3, c + t2 + h, sine + t2 + h);
      std::memcpy(pr, &r0, sizeof(V));
      std::memcpy(pi, &i0, sizeof(V));
      std::memcpy(pr + h, &r1, sizeof(V));
      std::memcpy(pi + h, &i1, sizeof(V));
      std::memcpy(pr + 2 * h, &r2, sizeof(V));
      std::memcpy(pi + 2 * h, &i2, sizeof(V));
      std::memcpy(pr + 3 * h, &r3, sizeof(V));
      std::memcpy(pi + 3 * h, &i3, sizeof(V));
    }
}

// One stage in place, half-length h.
template <class V, int bits, int64_t h>
[[gnu::always_inline]] inline void oneStage(double* re, double* im) {
  constexpr int64_t width = sizeof(V) / sizeof(double);
  constexpr int64_t n = int64_t{1} << bits;
  const double* c = tables.cosine[bits - minBits];
  const double* sine = tables.sine[bits - minBits];
  for (int64_t b = 0; b < n; b += 2 * h)
    for (int64_t j = 0; j < h; j += width) {
      V lr, li, hr, hi;
      std::memcpy(&lr, re + b + j, sizeof(V));
      std::memcpy(&li, im + b + j, sizeof(V));
      std::memcpy(&hr, re + b + j + h, sizeof(V));
      std::memcpy(&hi, im + b + j + h, sizeof(V));
      butterfly<V>(lr, li, hr, hi, c + h + j, sine + h + j);
      std::memcpy(re + b + j, &lr, sizeof(V));
      std::memcpy(im + b + j, &li, sizeof(V));
      std::memcpy(re + b + j + h, &hr, sizeof(V));
      std::memcpy(im + b + j + h, &hi, sizeof(V));
    }
}

// The stages from half-length h on, three per pass while three remain,
// then the last two together or the last one alone.
template <class V, int bits, int64_t h>
[[gnu::always_inline]] inline void laterStages(double* re, double* im) {
  constexpr int64_t n = int64_t{1} << bits;
  if constexpr (8 * h <= n) {
    threeStages<V, bits, h>(re, im);
    laterStages<V, bits, 8 * h>(re, im);
  } else if constexpr (4 * h == n) {
    twoStages<V, bits, h>(re, im);
  } else if constexpr (h < n) {
    oneStage<V, bits, h>(re, im);
    laterStages<V, bits, 2 * h>(re, im);
  }
}

// The whole forward transform from x (or conj(x) k) into y (separate
// arrays): the bit reversal with the first three stages, then the rest. The
// length is a constant of each instance, so that every offset within a pass
// is one too and the passes need few address registers.
template <class V, bool product, int bits>
[[gnu::always_inline]] inline void transformOf(const double* xr, const double* xi, const double* kr,
                                               const double* ki, double* yr, double* yi) {
  firstStages<V, product, bits>(xr, xi, kr, ki, yr, yi);
  laterStages<V, bits, 8>(yr, yi);
}

template <class V, bool product>
[[gnu::always_inline]] inline void transform(const double* xr, const double* xi, const double* kr, const double* ki,
                                             double* yr, double* yi, int bits) {
  static_assert(minBits == 8 && maxBits == 11, "one instance per length");
  switch (bits) {
    case 8:
      return transformOf<V, product, 8>(xr, xi, kr, ki, yr, yi);
    case 9:
      return transformOf<V, product, 9>(xr, xi, kr, ki, yr, yi);
    case 10:
      return transformOf<V, product, 10>(xr, xi, kr, ki, yr, yi);
    default:
      return transformOf<V, product, 11>(xr, xi, kr, ki, yr, yi);
  }
}

// Both parts' residuals in one pass over the sums: each sum still takes
// the real part's term and then the imaginary part's.
template <class V>
[[gnu::always_inline]] inline void addResiduals(const double* yRe, const double* yIm, double scale,
                                                const double* zRe, const double* zIm, int64_t count, double* sumSq,
                                                double* sum) {
  constexpr int64_t width = sizeof(V) / sizeof(double);
  int64_t t = 0;
  for (; t + width <= count; t += width) {
    V a, b, c, e, q, s;
    std::memcpy(&a, yRe + t, sizeof(V));
    std::memcpy(&b, zRe + t, sizeof(V));
    std::memcpy(&c, yIm + t, sizeof(V));
    std::memcpy(&e, zIm + t, sizeof(V));
    std::memcpy(&q, sumSq + t, sizeof(V));
    std::memcpy(&s, sum + t, sizeof(V));
    const V dRe = a * scale - b, dIm = c * scale - e;
    q += dRe * dRe;
    s += dRe;
    q += dIm * dIm;
    s += dIm;
    std::memcpy(sumSq + t, &q, sizeof(V));
    std::memcpy(sum + t, &s, sizeof(V));
  }
  for (; t < count; ++t) {
    const double dRe = yRe[t] * scale - zRe[t], dIm = yIm[t] * scale - zIm[t];
    sumSq[t] += dRe * dRe;
    sum[t] += dRe;
    sumSq[t] += dIm * dIm;
    sum[t] += dIm;
  }
}

void transformPlain(const double* xr, const double* xi, double* yr, double* yi, int bits) {
  transform<doubles2, false>(xr, xi, nullptr, nullptr, yr, yi, bits);
}
void correlatePlain(const double* sr, const double* si, const double* kr, const double* ki, double* zr, double* zi,
                    int bits) {
  transform<doubles2, true>(sr, si, kr, ki, zr, zi, bits);
}
void residualsPlain(const double* yRe, const double* yIm, double scale, const double* zRe, const double* zIm,
                    int64_t count, double* sumSq, double* sum) {
  addResiduals<doubles2>(yRe, yIm, scale, zRe, zIm, count, sumSq, sum);
}

#if KAVRIMOT_X86_VECTORS
[[gnu::target("avx")]] void transformWide(const double* xr, const double* xi, double* yr, double* yi, int bits) {
  transform<doubles4, false>(xr, xi, nullptr, nullptr, yr, yi, bits);
}
[[gnu::target("avx")]] void correlateWide(const double* sr, const double* si, const double* kr, const double* ki,
                                          double* zr, double* zi, int bits) {
  transform<doubles4, true>(sr, si, kr, ki, zr, zi, bits);
}
[[gnu::target("avx")]] void residualsWide(const double* yRe, const double* yIm, double scale, const double* zRe,
                                          const double* zIm, int64_t count, double* sumSq, double* sum) {
  addResiduals<doubles4>(yRe, yIm, scale, zRe, zIm, count, sumSq, sum);
}

// The same loops where the processor has fused multiply-add, which the
// compiler then uses for the products and sums: the bound of the header
// holds for fused and separate operations alike.
[[gnu::target("avx,fma")]] void transformFused(const double* xr, const double* xi, double* yr, double* yi,
                                               int bits) {
  transform<doubles4, false>(xr, xi, nullptr, nullptr, yr, yi, bits);
}
[[gnu::target("avx,fma")]] void correlateFused(const double* sr, const double* si, const double* kr,
                                               const double* ki, double* zr, double* zi, int bits) {
  transform<doubles4, true>(sr, si, kr, ki, zr, zi, bits);
}
#endif

const correlationLoops plainLoops = {transformPlain, correlatePlain, residualsPlain, false};

#if KAVRIMOT_X86_VECTORS
const correlationLoops wideLoops = {transformWide, correlateWide, residualsWide, false};
const correlationLoops fusedLoops = {transformFused, correlateFused, residualsWide, true};

bool processorHasFma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}

const bool hasAvx = processorHasAvx(), hasFma = hasAvx && processorHasFma();
#endif

}  // namespace

std::vector<const correlationLoops*> correlationLoopSets() {
  std::vector<const correlationLoops*> sets = {&plainLoops};
#if KAVRIMOT_X86_VECTORS
  if (hasAvx) sets.push_back(&wideLoops);
  if (hasFma) sets.push_back(&fusedLoops);
#endif
  return sets;
}

const correlationLoops& bestCorrelationLoops() {
#if KAVRIMOT_X86_VECTORS
  if (hasFma) return fusedLoops;
  if (hasAvx) return wideLoops;
#endif
  return plainLoops;
}

int correlationBits(int64_t kernelLength, int64_t starts) {
  double best = 0.0;
  int bestBits = 0;
  for (int bits = minBits; bits <= maxBits; ++bits) {
    const int64_t n = int64_t{1} << bits, perSegment = n - kernelLength + 1;
    if (kernelLength > n / 2) continue;
    const int64_t segments = (starts + perSegment - 1) / perSegment;
    // per kernel pair: its own transform and one per segment and side
    const double cost = static_cast<double>(1 + 2 * segments) * static_cast<double>(n * bits);
    if (bestBits == 0 || cost < best) {
      best = cost;
      bestBits = bits;
    }
  }
  return bestBits;
}



// One transform of a + i b; then with S that spectrum, a's is
// (S[f] + conj S[-f]) / 2 and b's (S[f] - conj S[-f]) / 2i, each part one
// rounded sum and a scaling by a power of two.
void segmentSpectra(const correlationLoops& loops, const double* a, const double* b, int bits, double* spectra) {
  const int64_t n = int64_t{1} << bits;
  double *aRe = spectra, *aIm = spectra + n, *re = spectra + 2 * n, *im = spectra + 3 * n;
  loops.transform(a, b, re, im, bits);
  const double half = 0.5 / static_cast<double>(n);  // with the correlation's 1/n
  for (int64_t f = 0; f <= n / 2; ++f) {
    const int64_t g = (n - f) % n;
    const double fr = re[f], fi = im[f], gr = re[g], gi = im[g];
    aRe[f] = (fr + gr) * half;
    aIm[f] = (fi - gi) * half;
    aRe[g] = (gr + fr) * half;
    aIm[g] = (gi - fi) * half;
    re[f] = (fi + gi) * half;
    im[f] = (gr - fr) * half;
    re[g] = (gi + fi) * half;
    im[g] = (fr - gr) * half;
  }
}

// In units where the scalings by powers of two are left out (they change no
// rounding), with S, K, Y = conj(S) K the exact spectra and ^ the computed
// ones, and each transform within eps times the norm of its exact result
// (sqrt(n) times its input's):
//   |S^ - S|  <= eS = (eps + u (1 + eps)) sqrt(n) pairNorm   (transform, then the separation's sum)
//   |K^ - K|  <= eps sqrt(n) kernelNorm, and |K^|inf <= kernelSum + that
//   |Y^ - Y|  <= eS |K^|inf + |S|inf |K^ - K| + sqrt(2) gamma2 |S^| |K^|inf = dY
//   |Y^|      <= sqrt(n) norm kernelSum + dY
//   |z^ - z|  <= (dY + eps |Y^|) / sqrt(n)   (the last transform, divided by n)
// (|S|inf <= sum, |S^| <= sqrt(n) norm + eS). The tail covers underflow.
double correlationError(int bits, double pairNorm, double norm, double sum, double kernelNorm, double kernelSum) {
  constexpr double u = 0x1p-53, mu = 0x1p-48;
  const double stages = bits, root = std::sqrt(static_cast<double>(int64_t{1} << bits));
  const double rootAbove = root * (1.0 + 1e-15), rootBelow = root * (1.0 - 1e-15);
  const double eta = mu + roundingGamma(4.0, u) * (std::sqrt(2.0) + mu);
  const double eps = 2.0 * stages * eta / (1.0 - stages * eta);
  const double eS = (eps + u * (1.0 + eps)) * rootAbove * pairNorm;
  const double kernelError = eps * rootAbove * kernelNorm;
  const double kInf = kernelSum + kernelError;
  const double dY = eS * kInf + sum * kernelError + 1.5 * roundingGamma(2.0, u) * (rootAbove * norm + eS) * kInf;
  const double y = rootAbove * norm * kernelSum + dY;
  return 1.01 * (dY + eps * y) / rootBelow + 0x1p-700;
}

}  // namespace kavrimot
