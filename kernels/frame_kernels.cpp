/*
 * Runs the per-bin and per-sample loops of the spectrum frames: windowing samples, taking
 * magnitudes from a packed transform, deriving and smoothing cleaning gains, and adding weighted
 * terms into float output. The loops exist in a plain and, where x86 vectors are compiled in, an
 * AVX form, and each form is gathered in a table of function pointers that callers fetch through
 * the accessors at the end. The wide loops hand the bins or samples that fill no vector to the
 * scalar code, so a change to the arithmetic on one side has to be mirrored on the other,
 * operation by operation. The loops keep no state between calls; the previous frame's gains come
 * in as an argument.
 */
#include "kernels/frame_kernels.h"

#include <algorithm>
#include <cmath>

#include "runtime/processor.h"

namespace kavrimot {

namespace {

// Each magnitude is halved before the addition, and meanMagnitudesWide repeats that order so that
// both round alike. With A = (3, 4) and B = (0, 2) the result is 2.5 + 1 = 3.5.
inline double meanOf(const splitBin& s) {
  double m = 0;
  m += std::sqrt(s.ar * s.ar + s.ai * s.ai) / 2.0;
  m += std::sqrt(s.br * s.br + s.bi * s.bi) / 2.0;
  return m;
}

void meanMagnitudesPlain(const double* zr, const double* zi, double* mean) {
  for (int k = 0; k < frameBins; ++k) mean[k] = meanOf(split(zr, zi, k));
}

void magnitudePairPlain(const double* zr, const double* zi, double* a, double* b) {
  for (int k = 0; k < frameBins; ++k) {
    const splitBin s = split(zr, zi, k);
    a[k] = std::sqrt(s.ar * s.ar + s.ai * s.ai);
    if (b) b[k] = std::sqrt(s.br * s.br + s.bi * s.bi);
  }
}

void windowedPlain(const float* x, const double* window, int64_t count, double* dst) {
  for (int64_t t = 0; t < count; ++t) dst[t] = static_cast<double>(x[t]) * window[t];
}

// The raw gains with four repeated end values on either side.
struct paddedGains {
  // Bin k sits at raw[k + 4], so a nine-tap window centred on any bin stays inside the array.
  double raw[frameBins + 8];
  // Call this only once the gains of bins 0 and 1024 are in place, since it copies raw[4] into
  // raw[0 … 3] and raw[1028] into raw[1029 … 1032].
  void pad() {
    for (int m = 0; m < 4; ++m) {
      raw[m] = raw[4];
      raw[frameBins + 4 + m] = raw[frameBins + 3];
    }
  }
};

// Starting at raw[k] centres the window on bin k: k = 0 reads raw[0 … 8], bins −4 … 4, and k =
// 1024 ends at raw[1032], the last element. The product with gainShare is formed before the
// division, an order the wide loop shares.
inline double smoothedAt(const double* raw, const double* g, double sum, int k) {
  double s = 0;
  for (int m = 0; m < 9; ++m) s += g[m] * raw[k + m];
  return gainShare * s / sum;
}

void smoothedRawGainsPlain(const double* magnitudes, const double* noise, const double* strength, double floor,
                           const double* g, double sum, double* out) {
  paddedGains p;
  // For magnitude 2, noise 1, strength 0.5 and floor 0.1, r is 0.6, the kept gain 0.4 and the raw
  // gain 1 − 0.6 · 0.5 = 0.7. All raw gains are finished before out is written, because smoothing
  // a bin needs neighbours on both sides.
  for (int k = 0; k < frameBins; ++k) p.raw[k + 4] = rawGainOf(magnitudes[k], noise[k], strength[k], floor);
  p.pad();
  for (int k = 0; k < frameBins; ++k) out[k] = smoothedAt(p.raw, g, sum, k);
}

// A strength of exactly zero discards the history as well, so whatever previous holds has no
// effect on that bin.
inline double carriedGain(double previous, double smoothed, double strength, double carry) {
  return strength == 0.0 ? 1.0 : carry * previous + smoothed;
}

void carryGainsPlain(const double* previous, const double* smoothed, const double* strength, double carry,
                     double* gains) {
  for (int k = 0; k < frameBins; ++k) gains[k] = carriedGain(previous[k], smoothed[k], strength[k], carry);
}

// Narrowing after each term is part of the result, so the terms must not be summed in double
// first. Adding 2^−24 twice to 1.0f leaves 1, as each sum is a tie that rounds to even, while one
// combined addition would give 1 + 2^−23.
inline float addTerms(float v, const double* const* y, const double* const* w, int terms, int64_t p) {
  for (int t = 0; t < terms; ++t) {
    const double term = y[t][p] * w[t][p];
    v = static_cast<float>(static_cast<double>(v) + term);
  }
  return v;
}

void addIntoPlain(float* out, const double* const* y, const double* const* w, int terms, int64_t count) {
  for (int64_t p = 0; p < count; ++p) out[p] = addTerms(out[p], y, w, terms, p);
}

// The entries follow the member order of frameKernels.
const frameKernels plain = {meanMagnitudesPlain, magnitudePairPlain, windowedPlain, smoothedRawGainsPlain,
                            carryGainsPlain,     addIntoPlain};

#if KAVRIMOT_X86_VECTORS
// Bins 1 … 1020 go four at a time; their mirrors 2047 … 1028 are read as one
// vector each and reversed. Bin 0, bins 1021 … 1024 go one by one.
constexpr int wideFirst = 1;
// The range 1 … 1020 makes exactly 255 full vectors, so the loops that step by four from wideFirst
// land on this value.
constexpr int wideEnd = 1021;

struct splitVectors {
  __m256d ar, ai, br, bi;
};

// Swapping the 128-bit halves turns (0, 1, 2, 3) into (2, 3, 0, 1), and swapping within each half
// then gives (3, 2, 1, 0). Both steps need only AVX, not AVX2.
[[gnu::target("avx")]] inline __m256d reversed(__m256d v) {
  return _mm256_permute_pd(_mm256_permute2f128_pd(v, v, 1), 0b0101);
}

[[gnu::target("avx")]] inline splitVectors splitWide(const double* zr, const double* zi, int k) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d pr = _mm256_loadu_pd(zr + k), pi = _mm256_loadu_pd(zi + k);
  // The mirrors of bins k … k + 3 lie at 2048 − k down to 2048 − k − 3, so the load starts at the
  // lowest. For k = 1 it reads 2044 … 2047, and the reversal puts 2047 beside bin 1.
  const __m256d qr = reversed(_mm256_loadu_pd(zr + frameLength - k - 3));
  const __m256d qi = reversed(_mm256_loadu_pd(zi + frameLength - k - 3));
  return {_mm256_mul_pd(_mm256_add_pd(pr, qr), half), _mm256_mul_pd(_mm256_sub_pd(pi, qi), half),
          _mm256_mul_pd(_mm256_add_pd(pi, qi), half), _mm256_mul_pd(_mm256_sub_pd(qr, pr), half)};
}

[[gnu::target("avx")]] inline __m256d magnitude(__m256d re, __m256d im) {
  return _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im)));
}

[[gnu::target("avx")]] void meanMagnitudesWide(const double* zr, const double* zi, double* mean) {
  const __m256d two = _mm256_set1_pd(2.0);
  // Bin 0 is its own mirror through the index mask in split; a vector starting at k = 0 would read
  // zr[2048], past the end.
  mean[0] = meanOf(split(zr, zi, 0));
  for (int k = wideFirst; k < wideEnd; k += 4) {
    const splitVectors s = splitWide(zr, zi, k);
    __m256d m = _mm256_setzero_pd();
    m = _mm256_add_pd(m, _mm256_div_pd(magnitude(s.ar, s.ai), two));
    m = _mm256_add_pd(m, _mm256_div_pd(magnitude(s.br, s.bi), two));
    _mm256_storeu_pd(mean + k, m);
  }
  for (int k = wideEnd; k < frameBins; ++k) mean[k] = meanOf(split(zr, zi, k));
}

[[gnu::target("avx")]] void magnitudePairWide(const double* zr, const double* zi, double* a, double* b) {
  const auto one = [&](int k) {
    const splitBin s = split(zr, zi, k);
    a[k] = std::sqrt(s.ar * s.ar + s.ai * s.ai);
    if (b) b[k] = std::sqrt(s.br * s.br + s.bi * s.bi);
  };
  one(0);
  for (int k = wideFirst; k < wideEnd; k += 4) {
    const splitVectors s = splitWide(zr, zi, k);
    _mm256_storeu_pd(a + k, magnitude(s.ar, s.ai));
    if (b) _mm256_storeu_pd(b + k, magnitude(s.br, s.bi));
  }
  for (int k = wideEnd; k < frameBins; ++k) one(k);
}

[[gnu::target("avx")]] void windowedWide(const float* x, const double* window, int64_t count, double* dst) {
  int64_t t = 0;
  // With count = 10, two vectors cover 0 … 7 and the scalar loop takes 8 and 9; a count below 4
  // goes entirely to the scalar loop.
  for (; t + 4 <= count; t += 4)
    _mm256_storeu_pd(dst + t, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + t)), _mm256_loadu_pd(window + t)));
  for (; t < count; ++t) dst[t] = static_cast<double>(x[t]) * window[t];
}

// Bins 0 … 1023 four at a time, bin 1024 alone. std::max(a, b) is b when a < b,
// else a; _mm256_max_pd(x, y) is x when x > y, else y: so max(floor, v) is
// _mm256_max_pd(v, floor), and max(M, 1e-12) is _mm256_max_pd(1e-12, M), NaNs
// included.
[[gnu::target("avx")]] void smoothedRawGainsWide(const double* magnitudes, const double* noise, const double* strength,
                                                 double floor, const double* g, double sum, double* out) {
  paddedGains p;
  const __m256d one = _mm256_set1_pd(1.0), scale = _mm256_set1_pd(1.2), tiny = _mm256_set1_pd(1e-12);
  const __m256d lowest = _mm256_set1_pd(floor);
  constexpr int wideBins = frameBins - 1;
  for (int k = 0; k < wideBins; k += 4) {
    const __m256d r = _mm256_div_pd(_mm256_mul_pd(scale, _mm256_loadu_pd(noise + k)),
                                    _mm256_max_pd(tiny, _mm256_loadu_pd(magnitudes + k)));
    const __m256d kept = _mm256_max_pd(_mm256_sub_pd(one, r), lowest);
    _mm256_storeu_pd(p.raw + k + 4,
                     _mm256_sub_pd(one, _mm256_mul_pd(_mm256_sub_pd(one, kept), _mm256_loadu_pd(strength + k))));
  }
  p.raw[wideBins + 4] = rawGainOf(magnitudes[wideBins], noise[wideBins], strength[wideBins], floor);
  // Padding has to wait for the scalar bin above, whose gain fills the upper four entries.
  p.pad();
  const __m256d share = _mm256_set1_pd(gainShare), total = _mm256_set1_pd(sum);
  __m256d taps[9];
  for (int m = 0; m < 9; ++m) taps[m] = _mm256_set1_pd(g[m]);
  for (int k = 0; k < wideBins; k += 4) {
    __m256d acc = _mm256_setzero_pd();
    // Each lane adds its nine products in the order of smoothedAt, starting from zero. The
    // furthest load, at k = 1020 and m = 8, ends at raw[1031], still inside the padding.
    for (int m = 0; m < 9; ++m) acc = _mm256_add_pd(acc, _mm256_mul_pd(taps[m], _mm256_loadu_pd(p.raw + k + m)));
    _mm256_storeu_pd(out + k, _mm256_div_pd(_mm256_mul_pd(share, acc), total));
  }
  out[wideBins] = smoothedAt(p.raw, g, sum, wideBins);
}

// Bins 0 … 1023 four at a time, bin 1024 alone; a strength that is NaN
// compares unequal to 0, as in the plain loop.
[[gnu::target("avx")]] void carryGainsWide(const double* previous, const double* smoothed, const double* strength,
                                           double carry, double* gains) {
  const __m256d share = _mm256_set1_pd(carry), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  constexpr int wideBins = frameBins - 1;
  for (int k = 0; k < wideBins; k += 4) {
    const __m256d carried =
        _mm256_add_pd(_mm256_mul_pd(share, _mm256_loadu_pd(previous + k)), _mm256_loadu_pd(smoothed + k));
    // The mask is set where strength equals zero, and the blend takes 1 there, dropping the
    // carried value computed for that lane.
    const __m256d never = _mm256_cmp_pd(_mm256_loadu_pd(strength + k), zero, _CMP_EQ_OQ);
    _mm256_storeu_pd(gains + k, _mm256_blendv_pd(carried, one, never));
  }
  gains[wideBins] = carriedGain(previous[wideBins], smoothed[wideBins], strength[wideBins], carry);
}

[[gnu::target("avx")]] void addIntoWide(float* out, const double* const* y, const double* const* w, int terms,
                                        int64_t count) {
  int64_t p = 0;
  for (; p + 4 <= count; p += 4) {
    __m128 v = _mm_loadu_ps(out + p);
    for (int t = 0; t < terms; ++t) {
      const __m256d term = _mm256_mul_pd(_mm256_loadu_pd(y[t] + p), _mm256_loadu_pd(w[t] + p));
      // Going back to float inside the term loop reproduces the rounding of addTerms after every
      // term; keeping v in double until the store would change results.
      v = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(v), term));
    }
    _mm_storeu_ps(out + p, v);
  }
  for (; p < count; ++p) out[p] = addTerms(out[p], y, w, terms, p);
}

const frameKernels wide = {meanMagnitudesWide, magnitudePairWide, windowedWide, smoothedRawGainsWide,
                           carryGainsWide,     addIntoWide};

#endif

}  // namespace

const frameKernels& plainFrameKernels() { return plain; }

// Also returns null in builds without KAVRIMOT_X86_VECTORS, so check the pointer before use. The
// processor test guards the AVX loops, which would fault on a processor without those
// instructions.
const frameKernels* wideFrameKernels() {
#if KAVRIMOT_X86_VECTORS
  if (processorHasAvx()) return &wide;
#endif
  return nullptr;
}

const frameKernels& bestFrameKernels() {
  // The choice is made on the first call and kept by the static reference; both tables live as
  // long as the program, so the reference stays valid.
  static const frameKernels& chosen = wideFrameKernels() ? *wideFrameKernels() : plain;
  return chosen;
}

}  // namespace kavrimot
