#include "dsp/rough_spectrum.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kavrimot {

// Why the bounds hold. Write n = 2048, t = log₂ n = 11, u = 2⁻²⁴ (float) and
// v = 2⁻⁵³ (double) for the unit roundoffs, and x for the complex input of one
// packed transform (a + i·b) as the exact measurement holds it, each value
// x·w rounded to double. Z = DFT(x) in exact arithmetic; ‖Z‖ = √n·‖x‖.
//
// 1. A radix-2 transform whose computed twiddles are within μ of the true
//    ones and whose every stage does y = p ± ŵ·q in floating point satisfies
//    ‖Ẑ − Z‖ ≤ √n‖x‖·tη/(1 − tη), η = μ + γ₄(√2 + μ), γ₄ = 4u/(1 − 4u)
//    (Higham, Accuracy and Stability of Numerical Algorithms, thm. 24.2).
//    The exact measurement is such a transform in double (butterflies by
//    1 and −i exact, the other twiddles from cos/sin within 2⁻⁴⁸): ρ_d ≈ 5e-14.
//    This one is such a transform in float (twiddles rounded to float: μ ≤
//    1.01u; no fused multiply-add), on input rounded once more to float
//    (‖x̃ − x‖ ≤ 3u‖x‖): ‖Z̃ − Z‖ ≤ √n‖x‖(ρ_f(1 + 3u) + 3u), ρ_f ≈ 4.4e-6.
//    So the two computed spectra differ by Δ ≤ √n‖x‖(ρ_f(1 + 3u) + 3u + ρ_d).
// 2. The split A_k = (Z_k + conj Z_{n−k})/2 (B alike) and the magnitude are
//    1-Lipschitz, and the bins lowBin … 1024 and their mirrors are distinct:
//    the vectors m and m̃ of the magnitudes (mean of |A| and |B|, or |A| and
//    |B| of two mono frames) over those bins, computed from the two spectra
//    in exact arithmetic, have ‖m − m̃‖ ≤ Δ.
// 3. What follows the transforms rounds relatively: split, squares, square
//    roots, the mean and the sum of ≤ 1025 squares move √energy by less than
//    5u + 1e-12 here and 1e-12 in the exact measurement.
// So √e lies within (1 ± 1e-12)·(√ẽ/(1 ∓ 5u') ± Δ). The bracket below takes
// every error term eight times, adds 1e-15 to Δ for underflow (also under
// flush-to-zero) and widens the squares by 1e-12 for its own roundings.
// Inputs with ‖x̃‖² > 1e24 get no bracket: they might overflow in float.
namespace {

constexpr int length = 2048;
constexpr double floatRoundoff = 0x1p-24;
constexpr double doubleRoundoff = 0x1p-53;
constexpr double safety = 8.0;

constexpr double transformBound(double roundoff, double twiddleError) {
  const double gamma4 = 4 * roundoff / (1 - 4 * roundoff);
  const double eta = twiddleError + gamma4 * (std::numbers::sqrt2 + twiddleError);
  return 11 * eta / (1 - 11 * eta);
}

// Δ / ‖x̃‖ (with ‖x‖ ≤ ‖x̃‖/(1 − 3u)), and the relative errors after the transforms.
constexpr double rhoFloat = transformBound(floatRoundoff, 1.01 * floatRoundoff);
constexpr double rhoDouble = transformBound(doubleRoundoff, 0x1p-48);
constexpr double spectrumBound = safety * 45.254833995939045 *  // √2048
                                 (rhoFloat * (1 + 3 * floatRoundoff) + 3 * floatRoundoff + rhoDouble) /
                                 (1 - 3 * floatRoundoff);
constexpr double roughRelative = safety * (5 * floatRoundoff + 1e-12);
constexpr double exactRelative = safety * 1e-12;
constexpr double underflow = 1e-15;
constexpr double largestNorm2 = 1e24;

energyBounds bracket(double rough, double norm2) {
  const double root = std::sqrt(rough);
  const double delta = spectrumBound * std::sqrt(norm2) * (1 + 1e-12) + underflow;
  const double high = (root / (1 - roughRelative) + delta) * (1 + exactRelative);
  const double low = std::max(0.0, (root / (1 + roughRelative) - delta) * (1 - exactRelative));
  return {low * low * (1 - 1e-12), high * high * (1 + 1e-12)};
}

// The transform works on a layout in which its first three stages are eight
// vertical radix-2 passes: position r·256 + c holds input element 8c + r of
// the bit-reversed order, i.e. sample rev₃(r)·256 + rev₈(c). The window comes
// permuted alike.
struct roughTables {
  alignas(32) float window[length];
  uint16_t source[length];
  alignas(32) float cosine[length];  // half-length h = 8 … 1024 at h + j: cos(πj/h)
  alignas(32) float sine[length];    // −sin(πj/h)
};

int reverseBits(int value, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((value >> b) & 1) << (bits - 1 - b);
  return r;
}

roughTables makeTables() {
  roughTables t{};
  const double step = 2.0 * std::numbers::pi * (1.0 / length);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 256; ++c) {
      const int s = reverseBits(8 * c + r, 11);
      t.source[r * 256 + c] = static_cast<uint16_t>(s);
      t.window[r * 256 + c] = static_cast<float>(0.5 - 0.5 * std::cos(s * step));
    }
  for (int h = 8; h < length; h *= 2)
    for (int j = 0; j < h; ++j) {
      const double angle = std::numbers::pi * j / h;
      t.cosine[h + j] = static_cast<float>(std::cos(angle));
      t.sine[h + j] = static_cast<float>(-std::sin(angle));
    }
  return t;
}

const roughTables tables = makeTables();

#if defined(__x86_64__) && defined(__GNUC__)

bool processorHasAvx() {
  __builtin_cpu_init();  // this runs during initialisation, perhaps before the library's own
  return __builtin_cpu_supports("avx");
}

const bool haveAvx = processorHasAvx();

// Vectors stay inside the one function that uses them (always inlined), so
// the AVX width needs no calling convention of its own.
#define KAVRIMOT_ROUGH [[gnu::target("avx"), gnu::always_inline]] inline

KAVRIMOT_ROUGH void butterfly(__m256& pr, __m256& pi, __m256& qr, __m256& qi, __m256 wr, __m256 wi) {
  const __m256 vr = wr * qr - wi * qi;
  const __m256 vi = wr * qi + wi * qr;
  qr = pr - vr;
  qi = pi - vi;
  pr = pr + vr;
  pi = pi + vi;
}

// Butterfly with twiddle 1, and with −i (both exact).
KAVRIMOT_ROUGH void butterflyOne(__m256& pr, __m256& pi, __m256& qr, __m256& qi) {
  const __m256 vr = qr, vi = qi;
  qr = pr - vr;
  qi = pi - vi;
  pr = pr + vr;
  pi = pi + vi;
}

KAVRIMOT_ROUGH void butterflyMinusI(__m256& pr, __m256& pi, __m256& qr, __m256& qi) {
  const __m256 vr = qi, vi = -qr;
  qr = pr - vr;
  qi = pi - vi;
  pr = pr + vr;
  pi = pi + vi;
}

KAVRIMOT_ROUGH void transpose(__m256* m) {
  const __m256 t0 = _mm256_unpacklo_ps(m[0], m[1]), t1 = _mm256_unpackhi_ps(m[0], m[1]);
  const __m256 t2 = _mm256_unpacklo_ps(m[2], m[3]), t3 = _mm256_unpackhi_ps(m[2], m[3]);
  const __m256 t4 = _mm256_unpacklo_ps(m[4], m[5]), t5 = _mm256_unpackhi_ps(m[4], m[5]);
  const __m256 t6 = _mm256_unpacklo_ps(m[6], m[7]), t7 = _mm256_unpackhi_ps(m[6], m[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  m[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  m[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  m[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  m[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  m[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  m[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  m[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  m[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

KAVRIMOT_ROUGH __m256 reversed(const float* p) {
  const __m256 v = _mm256_loadu_ps(p);
  return _mm256_permute_ps(_mm256_permute2f128_ps(v, v, 1), 0x1B);
}

KAVRIMOT_ROUGH __m256d squaresLow(__m256 v) {
  const __m256d d = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
  return d * d;
}

KAVRIMOT_ROUGH __m256d squaresHigh(__m256 v) {
  const __m256d d = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
  return d * d;
}

KAVRIMOT_ROUGH __m256d widenLow(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
KAVRIMOT_ROUGH __m256d widenHigh(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }

KAVRIMOT_ROUGH double total(__m256d v) {
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, v);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The squared norm of the input, the float transform, and the rough energies
// (sums of squared magnitudes over bins lowBin … 1024).
[[gnu::target("avx")]] void roughAvx(const float* a, const float* b, bool stereo, int lowBin, double* energy,
                                     double& norm2) {
  alignas(32) float inRe[length], inIm[length];
  alignas(32) float re[length + 8], im[length + 8];  // one more group: bin 2048 repeats bin 0

  for (int p = 0; p < length; ++p) inRe[p] = a[tables.source[p]] * tables.window[p];
  if (b) {
    for (int p = 0; p < length; ++p) inIm[p] = b[tables.source[p]] * tables.window[p];
  } else {
    for (int p = 0; p < length; ++p) inIm[p] = 0.0f;
  }
  __m256d n0 = _mm256_setzero_pd(), n1 = n0, n2 = n0, n3 = n0;
  for (int p = 0; p < length; p += 8) {
    const __m256 r = _mm256_load_ps(inRe + p), i = _mm256_load_ps(inIm + p);
    n0 += squaresLow(r);
    n1 += squaresHigh(r);
    n2 += squaresLow(i);
    n3 += squaresHigh(i);
  }
  norm2 = total((n0 + n1) + (n2 + n3));

  // Half-lengths 1, 2 and 4 across the eight rows, then back to the natural
  // layout.
  const __m256 c = _mm256_set1_ps(0.70710677f), minusC = _mm256_set1_ps(-0.70710677f);
  for (int col = 0; col < 256; col += 8) {
    __m256 xr[8], xi[8];
    for (int r = 0; r < 8; ++r) {
      xr[r] = _mm256_load_ps(inRe + r * 256 + col);
      xi[r] = _mm256_load_ps(inIm + r * 256 + col);
    }
    for (int r = 0; r < 8; r += 2) butterflyOne(xr[r], xi[r], xr[r + 1], xi[r + 1]);
    for (int r = 0; r < 8; r += 4) {
      butterflyOne(xr[r], xi[r], xr[r + 2], xi[r + 2]);
      butterflyMinusI(xr[r + 1], xi[r + 1], xr[r + 3], xi[r + 3]);
    }
    butterflyOne(xr[0], xi[0], xr[4], xi[4]);
    butterfly(xr[1], xi[1], xr[5], xi[5], c, minusC);
    butterflyMinusI(xr[2], xi[2], xr[6], xi[6]);
    butterfly(xr[3], xi[3], xr[7], xi[7], minusC, minusC);
    transpose(xr);
    transpose(xi);
    for (int r = 0; r < 8; ++r) {
      _mm256_store_ps(re + 8 * (col + r), xr[r]);
      _mm256_store_ps(im + 8 * (col + r), xi[r]);
    }
  }

  // Half-lengths 8 … 1024, two at a time.
  for (int h = 8; h < length; h *= 4) {
    const float* c1 = tables.cosine + h;
    const float* s1 = tables.sine + h;
    const float* c2 = tables.cosine + 2 * h;
    const float* s2 = tables.sine + 2 * h;
    const float* c3 = tables.cosine + 3 * h;
    const float* s3 = tables.sine + 3 * h;
    for (int blockStart = 0; blockStart < length; blockStart += 4 * h) {
      float* r0 = re + blockStart;
      float* i0 = im + blockStart;
      for (int j = 0; j < h; j += 8) {
        __m256 x0r = _mm256_load_ps(r0 + j), x0i = _mm256_load_ps(i0 + j);
        __m256 x1r = _mm256_load_ps(r0 + h + j), x1i = _mm256_load_ps(i0 + h + j);
        __m256 x2r = _mm256_load_ps(r0 + 2 * h + j), x2i = _mm256_load_ps(i0 + 2 * h + j);
        __m256 x3r = _mm256_load_ps(r0 + 3 * h + j), x3i = _mm256_load_ps(i0 + 3 * h + j);
        const __m256 w1r = _mm256_load_ps(c1 + j), w1i = _mm256_load_ps(s1 + j);
        butterfly(x0r, x0i, x1r, x1i, w1r, w1i);
        butterfly(x2r, x2i, x3r, x3i, w1r, w1i);
        butterfly(x0r, x0i, x2r, x2i, _mm256_load_ps(c2 + j), _mm256_load_ps(s2 + j));
        butterfly(x1r, x1i, x3r, x3i, _mm256_load_ps(c3 + j), _mm256_load_ps(s3 + j));
        _mm256_store_ps(r0 + j, x0r);
        _mm256_store_ps(i0 + j, x0i);
        _mm256_store_ps(r0 + h + j, x1r);
        _mm256_store_ps(i0 + h + j, x1i);
        _mm256_store_ps(r0 + 2 * h + j, x2r);
        _mm256_store_ps(i0 + 2 * h + j, x2i);
        _mm256_store_ps(r0 + 3 * h + j, x3r);
        _mm256_store_ps(i0 + 3 * h + j, x3i);
      }
    }
  }
  re[length] = re[0];
  im[length] = im[0];

  // Bins k0 … k0 + 7 against their mirrors 2048 − k, outside lowBin … 1024
  // masked out.
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 first = _mm256_set1_ps(static_cast<float>(lowBin)), last = _mm256_set1_ps(1024.0f);
  __m256d ea0 = _mm256_setzero_pd(), ea1 = ea0, eb0 = ea0, eb1 = ea0;
  for (int k0 = lowBin & ~7; k0 <= 1024; k0 += 8) {
    const __m256 k = lanes + _mm256_set1_ps(static_cast<float>(k0));
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(k, first, _CMP_GE_OQ), _mm256_cmp_ps(k, last, _CMP_LE_OQ));
    const __m256 pr = _mm256_loadu_ps(re + k0), pi = _mm256_loadu_ps(im + k0);
    const __m256 qr = reversed(re + length - k0 - 7), qi = reversed(im + length - k0 - 7);
    const __m256 ar = (pr + qr) * half, ai = (pi - qi) * half;
    const __m256 br = (pi + qi) * half, bi = (qr - pr) * half;
    if (stereo) {
      const __m256 m = _mm256_and_ps((_mm256_sqrt_ps(ar * ar + ai * ai) + _mm256_sqrt_ps(br * br + bi * bi)) * half,
                                     inside);
      ea0 += squaresLow(m);
      ea1 += squaresHigh(m);
    } else {
      const __m256 ma = _mm256_and_ps(ar * ar + ai * ai, inside);
      const __m256 mb = _mm256_and_ps(br * br + bi * bi, inside);
      ea0 += widenLow(ma);
      ea1 += widenHigh(ma);
      eb0 += widenLow(mb);
      eb1 += widenHigh(mb);
    }
  }
  energy[0] = total(ea0 + ea1);
  energy[1] = total(eb0 + eb1);
}

#undef KAVRIMOT_ROUGH

#else
const bool haveAvx = false;
#endif

}  // namespace

bool roughEnergiesAvailable() { return haveAvx; }

void roughEnergies(const float* a, const float* b, bool stereo, int lowBin, energyBounds* out) {
  constexpr energyBounds unknown{0.0, std::numeric_limits<double>::infinity()};
  out[0] = unknown;
  if (!stereo) out[1] = unknown;
#if defined(__x86_64__) && defined(__GNUC__)
  if (!haveAvx) return;
  double energy[2];
  double norm2 = 0;
  roughAvx(a, b, stereo, lowBin, energy, norm2);
  if (!(norm2 <= largestNorm2) || !std::isfinite(energy[0]) || !std::isfinite(energy[1])) return;
  out[0] = bracket(energy[0], norm2);
  if (!stereo) out[1] = bracket(energy[1], norm2);
#else
  (void)a;
  (void)b;
  (void)lowBin;
#endif
}

}  // namespace kavrimot
