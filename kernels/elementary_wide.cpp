#include "kernels/elementary_wide.h"

#include <bit>
#include <cstring>

#include "kernels/elementary.h"
#include "kernels/elementary_tables.h"
#include "runtime/processor.h"

namespace kavrimot {
namespace {

using namespace mathTables;

void tanhOfEachPlain(const double* x, double* y, int64_t count) {
  for (int64_t i = 0; i < count; ++i) y[i] = tanhOf(x[i]);
}

void log10OfEachPlain(const double* x, double* y, int64_t count) {
  for (int64_t i = 0; i < count; ++i) y[i] = log10Of(x[i]);
}

void exp10OfEachPlain(const double* x, double* y, int64_t count) {
  for (int64_t i = 0; i < count; ++i) y[i] = exp10Of(x[i]);
}

#if KAVRIMOT_X86_VECTORS

// The polynomial pieces of tanhOf for |x| < 2 (tanhTable): one about 0 for
// |x| < 2^−6, then one about the centre of each sixteenth of the binades
// [2^−6, 2). An entry is three rows of four doubles.
static_assert(sizeof(tanhEntry) == 12 * sizeof(double));

// The piece of tanhOf for |x| < 2 (magnitude bits below those of 2).
inline int tanhPiece(uint64_t magnitude) {
  return magnitude < 0x3f90000000000000 ? 0 : static_cast<int>((magnitude >> 48) - 0x3f8f);
}

constexpr uint64_t tanhPolynomialEnd = 0x4000000000000000;  // |x| = 2

// Four doubles from each of four places as four vectors: out[f] holds
// field f of every place, lane l from row[l].
[[gnu::target("avx"), gnu::always_inline]] inline void transposed(const double* const row[4], __m256d out[4]) {
  const __m256d r0 = _mm256_loadu_pd(row[0]), r1 = _mm256_loadu_pd(row[1]);
  const __m256d r2 = _mm256_loadu_pd(row[2]), r3 = _mm256_loadu_pd(row[3]);
  const __m256d low01 = _mm256_unpacklo_pd(r0, r1), high01 = _mm256_unpackhi_pd(r0, r1);
  const __m256d low23 = _mm256_unpacklo_pd(r2, r3), high23 = _mm256_unpackhi_pd(r2, r3);
  out[0] = _mm256_permute2f128_pd(low01, low23, 0x20);
  out[1] = _mm256_permute2f128_pd(high01, high23, 0x20);
  out[2] = _mm256_permute2f128_pd(low01, low23, 0x31);
  out[3] = _mm256_permute2f128_pd(high01, high23, 0x31);
}

// The polynomial of tanhOf for four arguments whose magnitudes lie below 2
// in the lanes that matter (the others read piece 0 and are replaced later).
[[gnu::target("avx"), gnu::always_inline]] inline __m256d tanhPolynomial(const uint64_t bits[4], __m256d v,
                                                                        bool& outside) {
  const tanhEntry* e[4];
  for (int l = 0; l < 4; ++l) {
    const uint64_t magnitude = bits[l] & magnitudeMask;
    const bool polynomial = magnitude < tanhPolynomialEnd;
    outside |= !polynomial;
    e[l] = &tanhTable[polynomial ? tanhPiece(magnitude) : 0];
  }
  __m256d f[12];
  for (int r = 0; r < 3; ++r) {
    const double* row[4];
    for (int l = 0; l < 4; ++l) row[l] = reinterpret_cast<const double*>(e[l]) + 4 * r;
    transposed(row, f + 4 * r);
  }
  const __m256d& centre = f[0];
  const __m256d& hi = f[1];
  const __m256d& lo = f[2];
  const __m256d* c = f + 3;
  const __m256d sign = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<int64_t>(signMask)));
  const __m256d a = _mm256_andnot_pd(sign, v);
  const __m256d d = _mm256_sub_pd(a, centre);
  const __m256d d2 = _mm256_mul_pd(d, d);
  const __m256d d4 = _mm256_mul_pd(d2, d2);
  // ((c1 + c2·d) + d²·(c3 + c4·d)) + d⁴·((c5 + c6·d) + d²·(c7 + c8·d))
  const __m256d p12 = _mm256_add_pd(c[1], _mm256_mul_pd(c[2], d));
  const __m256d p34 = _mm256_add_pd(c[3], _mm256_mul_pd(c[4], d));
  const __m256d p56 = _mm256_add_pd(c[5], _mm256_mul_pd(c[6], d));
  const __m256d p78 = _mm256_add_pd(c[7], _mm256_mul_pd(c[8], d));
  const __m256d q = _mm256_add_pd(_mm256_add_pd(p12, _mm256_mul_pd(d2, p34)),
                                  _mm256_mul_pd(d4, _mm256_add_pd(p56, _mm256_mul_pd(d2, p78))));
  // hi + (lo + (c0·d + d²·q)), then the argument's sign
  const __m256d t = _mm256_add_pd(hi, _mm256_add_pd(lo, _mm256_add_pd(_mm256_mul_pd(c[0], d), _mm256_mul_pd(d2, q))));
  return _mm256_or_pd(t, _mm256_and_pd(sign, v));
}

// Eight arguments, as two independent fours whose chains of dependent
// operations the processor overlaps; lanes at or beyond 2 get the scalar
// routine's value.
[[gnu::target("avx")]] void tanhOfEight(const double* x, double* y) {
  uint64_t bits[8];
  std::memcpy(bits, x, sizeof(bits));
  bool outside = false;
  const __m256d low = tanhPolynomial(bits, _mm256_loadu_pd(x), outside);
  const __m256d high = tanhPolynomial(bits + 4, _mm256_loadu_pd(x + 4), outside);
  _mm256_storeu_pd(y, low);
  _mm256_storeu_pd(y + 4, high);
  if (!outside) return;
  for (int l = 0; l < 8; ++l)
    if ((bits[l] & magnitudeMask) >= tanhPolynomialEnd) y[l] = tanhOf(std::bit_cast<double>(bits[l]));
}

[[gnu::target("avx"), gnu::always_inline]] inline __m256d broadcast(double v) { return _mm256_set1_pd(v); }
[[gnu::target("avx"), gnu::always_inline]] inline __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
[[gnu::target("avx"), gnu::always_inline]] inline __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
[[gnu::target("avx"), gnu::always_inline]] inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }

// Whether x is a positive normal double (else the scalar routine's special
// cases apply).
inline bool positiveNormal(uint64_t bits) { return bits - 0x0010000000000000 < 0x7fe0000000000000; }

// Four arguments: log10Of's path for positive normal numbers in every lane;
// the other lanes read F = 1 and are replaced by the scalar routine's value.
[[gnu::target("avx")]] void log10OfFour(const double* x, double* y) {
  uint64_t bits[4];
  std::memcpy(bits, x, sizeof(bits));
  double mantissa[4], exponent[4];
  const double* e[4];
  bool outside = false;
  for (int l = 0; l < 4; ++l) {
    const bool normal = positiveNormal(bits[l]);
    outside |= !normal;
    const uint64_t b = normal ? bits[l] : 0x3ff0000000000000;
    const uint64_t fraction = b & 0x000fffffffffffff;
    mantissa[l] = std::bit_cast<double>(fraction | 0x3ff0000000000000);
    exponent[l] = static_cast<double>(static_cast<int64_t>(b >> 52) - 1023);  // exact, as the scalar routine's
    e[l] = &logTable[(fraction + (uint64_t{1} << 44)) >> 45].point;
  }
  __m256d field[4];
  transposed(e, field);
  const __m256d& F = field[0];
  const __m256d& inverse = field[1];
  const __m256d m = _mm256_loadu_pd(mantissa), ed = _mm256_loadu_pd(exponent);
  const __m256d split = broadcast(134217729.0);  // 2^27 + 1
  const __m256d f = sub(m, F);
  const __m256d u = mul(f, inverse);
  const __m256d c = mul(u, split);
  const __m256d uHigh = sub(c, sub(c, u));
  const __m256d uLow = sub(u, uHigh);
  const __m256d residue = sub(sub(f, mul(uHigh, F)), mul(uLow, F));
  const __m256d uError = mul(residue, inverse);
  const __m256d u2 = mul(u, u);
  const __m256d q = mul(
      u2, add(add(broadcast(-0.5), mul(u, broadcast(0x1.5555555555555p-2))),
              mul(u2, add(add(broadcast(-0.25), mul(u, broadcast(0x1.999999999999ap-3))),
                          mul(u2, add(broadcast(-0x1.5555555555555p-3), mul(u, broadcast(0x1.2492492492492p-3))))))));
  const __m256d high = add(mul(ed, broadcast(ln2Hi)), field[2]);
  const __m256d low = add(mul(ed, broadcast(ln2Lo)), field[3]);
  const __m256d s = add(high, u);
  const __m256d t = add(add(sub(high, s), u), add(low, add(uError, q)));
  const __m256d cs = mul(s, split);
  const __m256d sHigh = sub(cs, sub(cs, s));
  const __m256d sLow = sub(s, sHigh);
  const __m256d hiInv = broadcast(invLn10Hi);
  _mm256_storeu_pd(y, add(mul(sHigh, hiInv), add(mul(sLow, hiInv), add(mul(s, broadcast(invLn10Lo)),
                                                                      mul(t, broadcast(invLn10Hi + invLn10Lo))))));
  if (!outside) return;
  for (int l = 0; l < 4; ++l)
    if (!positiveNormal(bits[l])) y[l] = log10Of(std::bit_cast<double>(bits[l]));
}

// exp10Of without its scaling's far ends: |y| ≤ 300 keeps the power of two
// within ±1000, where the scalar routine scales in one step.
constexpr double exp10WideLimit = 300.0;

// Four arguments: exp10Of's path for |y| ≤ 300 in every lane; the other lanes
// are replaced by the scalar routine's value.
[[gnu::target("avx")]] void exp10OfFour(const double* x, double* y) {
  double arguments[4];  // y may be x
  std::memcpy(arguments, x, sizeof(arguments));
  const __m256d v = _mm256_loadu_pd(arguments);
  const __m256d limit = broadcast(exp10WideLimit);
  const __m256d magnitude = _mm256_andnot_pd(broadcast(-0.0), v);
  const int inside = _mm256_movemask_pd(_mm256_cmp_pd(magnitude, limit, _CMP_LE_OQ));  // NaN: outside
  const __m256d safe = _mm256_blendv_pd(_mm256_setzero_pd(), v, _mm256_cmp_pd(magnitude, limit, _CMP_LE_OQ));
  const __m256d shift = broadcast(shifter);
  const __m256d rounded = add(mul(safe, broadcast(by128Log10Of2)), shift);
  const __m256d kd = sub(rounded, shift);
  double roundedValues[4];
  _mm256_storeu_pd(roundedValues, rounded);
  uint64_t roundedBits[4];
  std::memcpy(roundedBits, roundedValues, sizeof(roundedBits));
  const double* entry[4];
  double power[4];
  for (int l = 0; l < 4; ++l) {
    const int64_t k = static_cast<int64_t>(roundedBits[l] - std::bit_cast<uint64_t>(shifter));
    entry[l] = &expTable[k & 127].hi;
    power[l] = std::bit_cast<double>(static_cast<uint64_t>((k >> 7) + 1023) << 52);
  }
  const __m256d r = sub(sub(safe, mul(kd, broadcast(log10Of2By128Hi))), mul(kd, broadcast(log10Of2By128Lo)));
  const __m256d rr = mul(r, broadcast(ln10));
  // e^rr − 1 to rr^5
  const __m256d p = add(
      rr, mul(mul(rr, rr),
              add(broadcast(0.5),
                  mul(rr, add(broadcast(0x1.5555555555555p-3),
                              mul(rr, add(broadcast(0x1.5555555555555p-5), mul(rr, broadcast(0x1.1111111111111p-7)))))))));
  // The entries' (hi, lo) pairs: lanes 0 and 2, 1 and 3 in one vector each.
  const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(entry[0])), _mm_loadu_pd(entry[2]), 1);
  const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(entry[1])), _mm_loadu_pd(entry[3]), 1);
  const __m256d hi = _mm256_unpacklo_pd(even, odd);
  const __m256d lo = add(_mm256_unpackhi_pd(even, odd), mul(hi, p));
  _mm256_storeu_pd(y, mul(add(hi, lo), _mm256_loadu_pd(power)));
  if (inside == 0xf) return;
  for (int l = 0; l < 4; ++l)
    if (!(inside >> l & 1)) y[l] = exp10Of(arguments[l]);
}

// Runs of `width` through the wide routine, the rest one at a time.
template <int width, void wide(const double*, double*), void plain(const double*, double*, int64_t)>
void eachWide(const double* x, double* y, int64_t count) {
  int64_t i = 0;
  for (; i + width <= count; i += width) wide(x + i, y + i);
  plain(x + i, y + i, count - i);
}

const bool haveAvx = processorHasAvx();
const auto tanhOfEachForThisProcessor = haveAvx ? eachWide<8, tanhOfEight, tanhOfEachPlain> : tanhOfEachPlain;
const auto log10OfEachForThisProcessor = haveAvx ? eachWide<4, log10OfFour, log10OfEachPlain> : log10OfEachPlain;
const auto exp10OfEachForThisProcessor = haveAvx ? eachWide<4, exp10OfFour, exp10OfEachPlain> : exp10OfEachPlain;

#else
const auto tanhOfEachForThisProcessor = tanhOfEachPlain;
const auto log10OfEachForThisProcessor = log10OfEachPlain;
const auto exp10OfEachForThisProcessor = exp10OfEachPlain;
#endif

}  // namespace

void tanhOfEach(const double* x, double* y, int64_t count) { tanhOfEachForThisProcessor(x, y, count); }
void log10OfEach(const double* x, double* y, int64_t count) { log10OfEachForThisProcessor(x, y, count); }
void exp10OfEach(const double* x, double* y, int64_t count) { exp10OfEachForThisProcessor(x, y, count); }

}  // namespace kavrimot
