#include "kernels/rough_spectrum.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "kernels/elementary.h"
#include "kernels/error_bounds.h"
#include "runtime/processor.h"

namespace kavrimot {

// Why the bounds hold. Write n = 2048, u = 2⁻²⁴ (float) and v = 2⁻⁵³
// (double) for the unit roundoffs, x for the complex input of one packed
// transform (a + i·b) as the exact measurement holds it (each value x·w
// rounded to double), and Z = DFT(x) in exact arithmetic: ‖Z‖ = √n·‖x‖.
//
// 1. One radix-2 stage maps each pair (p, q) to p ± w·q. With a computed
//    twiddle within μ of w, a complex product without fused multiply-add
//    within √2·γ₂ of the true one (γ₂ = 2r/(1 − 2r) for roundoff r) and a
//    rounded sum, each output is off by at most c·(|p| + |q|), c = μ + √2γ₂(1
//    + μ) + r(1 + μ + √2γ₂(1 + μ)); over the stage that is at most 2c·‖input‖
//    = √2·η·‖input‖ with η = √2·c, against an exact stage that multiplies
//    norms by √2. A diagonal of twiddles (norm 1) is off by less than η·‖input‖
//    alike. Summing the local errors carried through the exact later stages,
//    a transform of s such stages and √2-growth (√2)^11 = √n has ‖Ẑ − Z‖ ≤
//    √n·‖x‖·((1 + η)^s − 1) ≤ √n·‖x‖·sη/(1 − sη).
//    The exact measurement: eleven radix-2 stages in double (butterflies by
//    1 and −i exact, the other twiddles from cos/sin within 2⁻⁴⁸).
//    This transform: an 8-point transform of three radix-2 stages, a
//    diagonal of twiddles and a 256-point transform of eight radix-2 stages,
//    s = 12, in float (twiddles rounded to float: μ ≤ 1.01u), on input
//    rounded once more to float (‖x̃ − x‖ ≤ 3u‖x‖).
//    So the two computed spectra differ by Δ ≤ √n‖x‖(ρ_f(1 + 3u) + 3u + ρ_d).
// 2. The split A_k = (Z_k + conj Z_{n−k})/2 (B alike) and the magnitude are
//    1-Lipschitz, and the bins lowBin … 1024 and their mirrors are distinct:
//    the vectors m and m̃ of the magnitudes (mean of |A| and |B|, or |A| and
//    |B| of two mono frames) over those bins, computed from the two spectra
//    in exact arithmetic, have ‖m − m̃‖ ≤ Δ.
// 3. What follows the transforms rounds relatively: split, squares, square
//    roots, the mean and the sum of ≤ 1025 squares move √energy by less than
//    5u + 1e-12 here and 1e-12 in the exact measurement.
// So √e lies within (1 ± 1e-12)·(√ẽ/(1 ∓ 5u) ± Δ). The bracket below takes
// every error term eight times, computes ‖x̃‖² in float (within 1e-4), adds
// 1e-15 to Δ for underflow (also under flush-to-zero) and widens the squares
// by 1e-12 for its own roundings. Inputs with ‖x̃‖² > 1e24 get no bracket:
// they might overflow in float.
namespace {

constexpr int length = 2048;
constexpr double floatRoundoff = 0x1p-24;
constexpr double doubleRoundoff = 0x1p-53;
constexpr double safety = 8.0;

constexpr double transformBound(double r, double mu, int stages) {
  const double gamma2 = roundingGamma(2, r);
  const double product = std::numbers::sqrt2 * gamma2 * (1 + mu);
  const double eta = std::numbers::sqrt2 * (mu + product + r * (1 + mu + product));
  return stages * eta / (1 - stages * eta);
}

// Δ / ‖x̃‖ (with ‖x‖ ≤ ‖x̃‖/(1 − 3u)), and the relative errors after the transforms.
constexpr double rhoFloat = transformBound(floatRoundoff, 1.01 * floatRoundoff, 12);
constexpr double rhoDouble = transformBound(doubleRoundoff, 0x1p-48, 11);
constexpr double spectrumBound = safety * 45.254833995939045 *  // √2048
                                 (rhoFloat * (1 + 3 * floatRoundoff) + 3 * floatRoundoff + rhoDouble) /
                                 (1 - 3 * floatRoundoff);
constexpr double roughRelative = safety * (5 * floatRoundoff + 1e-12);
constexpr double exactRelative = safety * 1e-12;
constexpr double underflow = 1e-15;
constexpr double largestNorm2 = 1e24;

energyBounds bracket(double rough, double norm2) {
  const double root = std::sqrt(rough);
  const double delta = spectrumBound * std::sqrt(norm2 * (1 + 1e-4)) + underflow;
  const double high = (root / (1 - roughRelative) + delta) * (1 + exactRelative);
  const double low = std::max(0.0, (root / (1 + roughRelative) - delta) * (1 - exactRelative));
  return {low * low * (1 - 1e-12), high * high * (1 + 1e-12)};
}

// The transform in four steps, n = 8·256, sample 256·r + c, bin k + 8·m:
// 8-point transforms down the eight rows of 256 samples (eight columns at a
// time, in vector lanes), the twiddles e^(−2πi·c·k/2048), then 256-point
// transforms along the rows, the rows now in vector lanes and the columns in
// bit-reversed order, so that the result lands in natural order.
struct roughTables {
  alignas(32) float window[length];
  alignas(32) float rowCosine[8][256];  // cos(2π·c·k/2048) for row k, column c
  alignas(32) float rowSine[8][256];    // −sin
  float cosine[256];                    // half-length h = 1 … 128 at h + j: cos(πj/h)
  float sine[256];                      // −sin(πj/h)
  uint8_t reversed[256];
};

roughTables makeTables() {
  roughTables t{};
  const double step = 2.0 * std::numbers::pi * (1.0 / length);
  for (int i = 0; i < length; ++i) t.window[i] = static_cast<float>(0.5 - 0.5 * cosOf(i * step));
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 256; ++c) {
      t.rowCosine[k][c] = static_cast<float>(cosOf(step * (c * k)));
      t.rowSine[k][c] = static_cast<float>(-sinOf(step * (c * k)));
    }
  for (int h = 1; h < 256; h *= 2)
    for (int j = 0; j < h; ++j) {
      const double angle = std::numbers::pi * j / h;
      t.cosine[h + j] = static_cast<float>(cosOf(angle));
      t.sine[h + j] = static_cast<float>(-sinOf(angle));
    }
  for (int c = 0; c < 256; ++c) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((c >> b) & 1) << (7 - b);
    t.reversed[c] = static_cast<uint8_t>(r);
  }
  return t;
}

const roughTables tables = makeTables();

// The same transform one value at a time, for processors without AVX: the
// same stages, twiddles and roundings to float, so the bracket's error
// analysis holds for it alike (only the order of the final sums in double
// differs, well inside the bracket's margin).
void butterflyPlain(float& pr, float& pi, float& qr, float& qi, float wr, float wi) {
  const float vr = wr * qr - wi * qi;
  const float vi = wr * qi + wi * qr;
  qr = pr - vr;
  qi = pi - vi;
  pr = pr + vr;
  pi = pi + vi;
}

void butterflyOnePlain(float& pr, float& pi, float& qr, float& qi) { butterflyPlain(pr, pi, qr, qi, 1.0f, 0.0f); }

void butterflyMinusIPlain(float& pr, float& pi, float& qr, float& qi) {
  const float vr = qi, vi = -qr;
  qr = pr - vr;
  qi = pi - vi;
  pr = pr + vr;
  pi = pi + vi;
}

// One column's window and 8-point transform (its rows taken in bit-reversed
// order), twiddled, stored at the column's bit-reversed place; adds the
// column's windowed squares to `squares`.
void columnPlain(const float* a, const float* b, int col, float* re, float* im, float& squares) {
  constexpr float c = 0.70710677f;
  constexpr int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  float xr[8], xi[8], sq[8];
  for (int j = 0; j < 8; ++j) {
    const int at = 256 * order[j] + col;
    const float w = tables.window[at];
    xr[j] = a[at] * w;
    xi[j] = b ? b[at] * w : 0.0f;
    sq[j] = xr[j] * xr[j] + xi[j] * xi[j];
  }
  squares += ((sq[0] + sq[1]) + (sq[2] + sq[3])) + ((sq[4] + sq[5]) + (sq[6] + sq[7]));
  for (int r = 0; r < 8; r += 2) butterflyOnePlain(xr[r], xi[r], xr[r + 1], xi[r + 1]);
  for (int r = 0; r < 8; r += 4) {
    butterflyOnePlain(xr[r], xi[r], xr[r + 2], xi[r + 2]);
    butterflyMinusIPlain(xr[r + 1], xi[r + 1], xr[r + 3], xi[r + 3]);
  }
  butterflyOnePlain(xr[0], xi[0], xr[4], xi[4]);
  butterflyPlain(xr[1], xi[1], xr[5], xi[5], c, -c);
  butterflyMinusIPlain(xr[2], xi[2], xr[6], xi[6]);
  butterflyPlain(xr[3], xi[3], xr[7], xi[7], -c, -c);
  const int at = 8 * tables.reversed[col];
  re[at] = xr[0];
  im[at] = xi[0];
  for (int k = 1; k < 8; ++k) {
    const float wr = tables.rowCosine[k][col], wi = tables.rowSine[k][col];
    re[at + k] = wr * xr[k] - wi * xi[k];
    im[at + k] = wr * xi[k] + wi * xr[k];
  }
}

// The 256-point transforms of the eight rows (row k at every eighth value
// from k), two radix-2 stages at a time.
void rowsPlain(float* re, float* im) {
  for (int h = 1; h < 256; h *= 4)
    for (int blockStart = 0; blockStart < 256; blockStart += 4 * h)
      for (int j = 0; j < h; ++j) {
        const float w1r = tables.cosine[h + j], w1i = tables.sine[h + j];
        const float w2r = tables.cosine[2 * h + j], w2i = tables.sine[2 * h + j];
        const float w3r = tables.cosine[3 * h + j], w3i = tables.sine[3 * h + j];
        float* r0 = re + 8 * (blockStart + j);
        float* i0 = im + 8 * (blockStart + j);
        const int q = 8 * h;
        for (int k = 0; k < 8; ++k) {
          butterflyPlain(r0[k], i0[k], r0[q + k], i0[q + k], w1r, w1i);
          butterflyPlain(r0[2 * q + k], i0[2 * q + k], r0[3 * q + k], i0[3 * q + k], w1r, w1i);
          butterflyPlain(r0[k], i0[k], r0[2 * q + k], i0[2 * q + k], w2r, w2i);
          butterflyPlain(r0[q + k], i0[q + k], r0[3 * q + k], i0[3 * q + k], w3r, w3i);
        }
      }
}

void roughPlain(const float* a, const float* b, bool stereo, int lowBin, double* energy, double& norm2) {
  float re[length + 1], im[length + 1];  // bin 2048 repeats bin 0
  float squares[8] = {};
  for (int col = 0; col < 256; ++col) columnPlain(a, b, col, re, im, squares[col % 8]);
  norm2 = 0;
  for (float v : squares) norm2 += v;
  rowsPlain(re, im);
  re[length] = re[0];
  im[length] = im[0];

  // Bin k against its mirror 2048 − k.
  energy[0] = energy[1] = 0.0;
  for (int k = lowBin; k <= 1024; ++k) {
    const float pr = re[k], pi = im[k], qr = re[length - k], qi = im[length - k];
    const float ar = (pr + qr) * 0.5f, ai = (pi - qi) * 0.5f;
    const float br = (pi + qi) * 0.5f, bi = (qr - pr) * 0.5f;
    if (stereo) {
      const double m = (std::sqrt(ar * ar + ai * ai) + std::sqrt(br * br + bi * bi)) * 0.5f;
      energy[0] += m * m;
    } else {
      energy[0] += ar * ar + ai * ai;
      energy[1] += br * br + bi * bi;
    }
  }
}

#if KAVRIMOT_X86_VECTORS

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

// Eight columns at a time: window, 8-point transforms (rows taken in
// bit-reversed order), twiddles, and a transpose that stores each column as
// one vector at its bit-reversed place. Returns the squared norm of the
// windowed input.
KAVRIMOT_ROUGH double columnsAvx(const float* a, const float* b, float* re, float* im) {
  const __m256 c = _mm256_set1_ps(0.70710677f), minusC = _mm256_set1_ps(-0.70710677f);
  __m256 squares = _mm256_setzero_ps();
  for (int col = 0; col < 256; col += 8) {
    __m256 xr[8], xi[8], sq[8];
    constexpr int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int j = 0; j < 8; ++j) {
      const int at = 256 * order[j] + col;
      const __m256 w = _mm256_load_ps(tables.window + at);
      xr[j] = _mm256_loadu_ps(a + at) * w;
      xi[j] = b ? _mm256_loadu_ps(b + at) * w : _mm256_setzero_ps();
      sq[j] = xr[j] * xr[j] + xi[j] * xi[j];
    }
    squares += ((sq[0] + sq[1]) + (sq[2] + sq[3])) + ((sq[4] + sq[5]) + (sq[6] + sq[7]));
    for (int r = 0; r < 8; r += 2) butterflyOne(xr[r], xi[r], xr[r + 1], xi[r + 1]);
    for (int r = 0; r < 8; r += 4) {
      butterflyOne(xr[r], xi[r], xr[r + 2], xi[r + 2]);
      butterflyMinusI(xr[r + 1], xi[r + 1], xr[r + 3], xi[r + 3]);
    }
    butterflyOne(xr[0], xi[0], xr[4], xi[4]);
    butterfly(xr[1], xi[1], xr[5], xi[5], c, minusC);
    butterflyMinusI(xr[2], xi[2], xr[6], xi[6]);
    butterfly(xr[3], xi[3], xr[7], xi[7], minusC, minusC);
    for (int k = 1; k < 8; ++k) {
      const __m256 wr = _mm256_load_ps(tables.rowCosine[k] + col), wi = _mm256_load_ps(tables.rowSine[k] + col);
      const __m256 vr = wr * xr[k] - wi * xi[k];
      xi[k] = wr * xi[k] + wi * xr[k];
      xr[k] = vr;
    }
    transpose(xr);
    transpose(xi);
    for (int l = 0; l < 8; ++l) {
      const int at = 8 * tables.reversed[col + l];
      _mm256_store_ps(re + at, xr[l]);
      _mm256_store_ps(im + at, xi[l]);
    }
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, squares);
  double norm2 = 0;
  for (float v : lanes) norm2 += v;
  return norm2;
}

// The 256-point transforms, two radix-2 stages at a time: half-lengths
// (1, 2), (4, 8), (16, 32), (64, 128), in units of one vector.
KAVRIMOT_ROUGH void rowsAvx(float* re, float* im) {
  for (int h = 1; h < 256; h *= 4) {
    for (int blockStart = 0; blockStart < 256; blockStart += 4 * h) {
      for (int j = 0; j < h; ++j) {
        float* r0 = re + 8 * (blockStart + j);
        float* i0 = im + 8 * (blockStart + j);
        const int q = 8 * h;
        __m256 x0r = _mm256_load_ps(r0), x0i = _mm256_load_ps(i0);
        __m256 x1r = _mm256_load_ps(r0 + q), x1i = _mm256_load_ps(i0 + q);
        __m256 x2r = _mm256_load_ps(r0 + 2 * q), x2i = _mm256_load_ps(i0 + 2 * q);
        __m256 x3r = _mm256_load_ps(r0 + 3 * q), x3i = _mm256_load_ps(i0 + 3 * q);
        const __m256 w1r = _mm256_broadcast_ss(tables.cosine + h + j), w1i = _mm256_broadcast_ss(tables.sine + h + j);
        butterfly(x0r, x0i, x1r, x1i, w1r, w1i);
        butterfly(x2r, x2i, x3r, x3i, w1r, w1i);
        butterfly(x0r, x0i, x2r, x2i, _mm256_broadcast_ss(tables.cosine + 2 * h + j),
                  _mm256_broadcast_ss(tables.sine + 2 * h + j));
        butterfly(x1r, x1i, x3r, x3i, _mm256_broadcast_ss(tables.cosine + 3 * h + j),
                  _mm256_broadcast_ss(tables.sine + 3 * h + j));
        _mm256_store_ps(r0, x0r);
        _mm256_store_ps(i0, x0i);
        _mm256_store_ps(r0 + q, x1r);
        _mm256_store_ps(i0 + q, x1i);
        _mm256_store_ps(r0 + 2 * q, x2r);
        _mm256_store_ps(i0 + 2 * q, x2i);
        _mm256_store_ps(r0 + 3 * q, x3r);
        _mm256_store_ps(i0 + 3 * q, x3i);
      }
    }
  }
}

// Bins k0 … k0 + 7 against their mirrors 2048 − k, outside lowBin … 1024
// masked out: the energies of the averaged magnitudes (stereo) or of each
// frame's (mono).
KAVRIMOT_ROUGH void binsAvx(const float* re, const float* im, bool stereo, int lowBin, double* energy) {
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

// The squared norm of the input, the float transform, and the rough energies
// (sums of squared magnitudes over bins lowBin … 1024).
[[gnu::target("avx")]] void roughAvx(const float* a, const float* b, bool stereo, int lowBin, double* energy,
                                     double& norm2) {
  alignas(32) float re[length + 8], im[length + 8];  // one more group: bin 2048 repeats bin 0
  norm2 = columnsAvx(a, b, re, im);
  rowsAvx(re, im);
  re[length] = re[0];
  im[length] = im[0];
  binsAvx(re, im, stereo, lowBin, energy);
}

#undef KAVRIMOT_ROUGH

const bool haveAvx = processorHasAvx();
#else
const bool haveAvx = false;
#endif

using roughTransform = void (*)(const float*, const float*, bool, int, double*, double&);

void bracketEnergies(roughTransform rough, const float* a, const float* b, bool stereo, int lowBin,
                     energyBounds* out) {
  constexpr energyBounds unknown{0.0, std::numeric_limits<double>::infinity()};
  out[0] = unknown;
  if (!stereo) out[1] = unknown;
  double energy[2];
  double norm2 = 0;
  rough(a, b, stereo, lowBin, energy, norm2);
  if (!(norm2 <= largestNorm2) || !std::isfinite(energy[0]) || !std::isfinite(energy[1])) return;
  out[0] = bracket(energy[0], norm2);
  if (!stereo) out[1] = bracket(energy[1], norm2);
}

}  // namespace

bool roughEnergiesWide() { return haveAvx; }

void roughEnergies(const float* a, const float* b, bool stereo, int lowBin, energyBounds* out) {
#if KAVRIMOT_X86_VECTORS
  if (haveAvx) return bracketEnergies(roughAvx, a, b, stereo, lowBin, out);
#endif
  bracketEnergies(roughPlain, a, b, stereo, lowBin, out);
}

void roughEnergiesPlain(const float* a, const float* b, bool stereo, int lowBin, energyBounds* out) {
  bracketEnergies(roughPlain, a, b, stereo, lowBin, out);
}

}  // namespace kavrimot
